#pragma once
// One playback stream on the sound server, written from one thread (the worker) and
// interruptible from any other. Owns its threaded main loop and context.

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace aqtda {

class PulseOut {
public:
    using Cancelled = std::function<bool()>;

    PulseOut();  // starts the main loop thread; the server is reached on Connect
    ~PulseOut();
    PulseOut(const PulseOut&) = delete;
    PulseOut& operator=(const PulseOut&) = delete;

    // Connects to the server if not yet connected (or again after it went away).
    bool Connect(const Cancelled& cancelled);
    // Opens a stream of 16-bit mono samples at 'rate' Hz, connecting first if needed.
    bool Open(int rate, const Cancelled& cancelled);
    // Writes all samples, waiting for room; false when cancelled or the stream failed.
    bool Write(const int16_t* samples, size_t count, const Cancelled& cancelled);
    // Waits until everything written has been played.
    bool Drain(const Cancelled& cancelled);
    // Closes the stream at once; what is still buffered is dropped.
    void Close();
    bool IsOpen() const { return stream_ != nullptr; }

    // Wakes the writing thread so that it looks at its 'cancelled' again. Any thread.
    void Interrupt();

private:
    static void OnContextState(pa_context* c, void* self);
    static void OnStreamEvent(pa_stream* s, void* self);
    static void OnStreamRequest(pa_stream* s, size_t bytes, void* self);
    static void OnDrained(pa_stream* s, int success, void* self);

    // With the loop locked:
    void DropStream();
    void Disconnect();
    bool StreamGood() const;
    // Waits for a signal from the loop thread; false when cancelled (loop locked).
    bool Wait(const Cancelled& cancelled);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int drained_ = -1;  // result of the last drain, -1 while pending
};

}  // namespace aqtda
