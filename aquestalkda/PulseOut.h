#pragma once
// One playback stream on the sound server, written from one thread (the worker) and
// interruptible from any other. The engine has a connection of its own (it must work without
// the program), made when speech starts and let go a few seconds after the last stream has
// closed, so that an idle engine is no client of the server. Every wait is bounded: a server
// that takes the connection and never answers does not hold the worker for good.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sound/PulseLoop.h"

namespace aqtda {

class PulseOut {
public:
    using Cancelled = std::function<bool()>;

    // Starts the main loop thread; the server is reached on Connect. The connection is let go
    // 'linger' after the stream has been closed (or after a Connect that opened none).
    explicit PulseOut(std::chrono::milliseconds linger = std::chrono::seconds(5));
    ~PulseOut();
    PulseOut(const PulseOut&) = delete;
    PulseOut& operator=(const PulseOut&) = delete;

    // Connects to the server if not yet connected (or again after it went away).
    bool Connect(const Cancelled& cancelled);
    // Opens a stream of 16-bit mono samples at 'rate' Hz, connecting first if needed.
    bool Open(int rate, const Cancelled& cancelled);
    // Writes all samples, waiting for room; false when cancelled, the stream failed or the
    // server stopped taking samples.
    bool Write(const int16_t* samples, size_t count, const Cancelled& cancelled);
    // Waits until everything written has been played.
    bool Drain(const Cancelled& cancelled);
    // Closes the stream at once; what is still buffered is dropped.
    void Close();
    bool IsOpen() const { return stream_ != nullptr; }

    // Wakes the writing thread so that it looks at its 'cancelled' again. Any thread.
    void Interrupt();
    // "<call>: <reason>" of the last failure, or empty.
    std::string LastError();

private:
    static void OnStreamEvent(pa_stream* s, void* self);
    static void OnDrained(pa_stream* s, int success, void* self);
    static void OnIdle(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    // With the loop locked:
    void DropStream();
    bool StreamGood() const;
    void StartIdle();
    void Drained(bool success);
    void Idle();

    TPulseLoop loop_;  // first made, last gone: the stream's callbacks run on it
    pa_usec_t linger_;
    pa_stream* stream_ = nullptr;
    int drained_ = -1;  // result of the last drain, -1 while pending
    pa_time_event* idleTimer_ = nullptr;
};

}  // namespace aqtda
