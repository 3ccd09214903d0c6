#include "aquestalkda/PulseOut.h"

#include <errno.h>

#include <algorithm>

namespace aqtda {
namespace {

// Server-side buffer of the stream and the least the server asks for at a time: the worker
// wakes a few times a second while speaking. Stop does not wait for the buffer to play out:
// it drops the stream.
constexpr int kBufferMs = 500;
constexpr int kRequestMs = 150;
// Playback starts once this much is buffered; it also restarts after an underrun.
constexpr int kPrebufferMs = 20;

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

PulseOut::PulseOut() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "speech-audio");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseOut::~PulseOut() {
    if (!loop_) return;
    {
        Lock lock(loop_);
        Disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseOut::OnContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOut*>(self)->loop_, 0);
}

void PulseOut::OnStreamEvent(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOut*>(self)->loop_, 0);
}

void PulseOut::OnStreamRequest(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOut*>(self)->loop_, 0);
}

void PulseOut::OnDrained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseOut*>(self);
    out->drained_ = success ? 1 : 0;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOut::Interrupt() {
    if (!loop_) return;
    Lock lock(loop_);
    pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseOut::Wait(const Cancelled& cancelled) {
    if (cancelled && cancelled()) return false;
    pa_threaded_mainloop_wait(loop_);
    return !(cancelled && cancelled());
}

void PulseOut::DropStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseOut::Disconnect() {
    DropStream();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

bool PulseOut::Connect(const Cancelled& cancelled) {
    if (!loop_) return false;
    Lock lock(loop_);
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    Disconnect();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, program_invocation_short_name);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), nullptr, props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseOut::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Disconnect();
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state) || !Wait(cancelled)) {
            Disconnect();
            return false;
        }
    }
}

bool PulseOut::StreamGood() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOut::Open(int rate, const Cancelled& cancelled) {
    if (stream_) return true;
    if (!Connect(cancelled)) return false;
    Lock lock(loop_);
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Speech");
    stream_ = pa_stream_new_with_proplist(context_, "Speech", &sampleSpec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseOut::OnStreamEvent, this);
    pa_stream_set_write_callback(stream_, &PulseOut::OnStreamRequest, this);
    const auto bytes = [&sampleSpec](int ms) {
        return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &sampleSpec));
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytes(kBufferMs);
    attr.prebuf = bytes(kPrebufferMs);
    attr.minreq = bytes(kRequestMs);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        DropStream();
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state) || !Wait(cancelled)) {
            DropStream();
            return false;
        }
    }
}

bool PulseOut::Write(const int16_t* samples, size_t count, const Cancelled& cancelled) {
    if (!loop_) return false;
    Lock lock(loop_);
    const auto* data = reinterpret_cast<const uint8_t*>(samples);
    size_t left = count * sizeof(int16_t);
    while (left > 0) {
        if (!StreamGood()) return false;
        if (cancelled && cancelled()) return false;
        size_t room = pa_stream_writable_size(stream_);
        if (room == static_cast<size_t>(-1)) return false;
        if (room == 0) {
            if (!Wait(cancelled)) return false;
            continue;
        }
        room = std::min(room, left) & ~static_cast<size_t>(1);
        if (room == 0) room = left;
        if (pa_stream_write(stream_, data, room, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
        data += room;
        left -= room;
    }
    return true;
}

bool PulseOut::Drain(const Cancelled& cancelled) {
    if (!loop_) return false;
    Lock lock(loop_);
    if (!StreamGood()) return false;
    drained_ = -1;
    pa_operation* op = pa_stream_drain(stream_, &PulseOut::OnDrained, this);
    if (!op) return false;
    bool ok = true;
    while (drained_ < 0) {
        if (!StreamGood() || !Wait(cancelled)) {
            ok = false;
            break;
        }
    }
    if (drained_ < 0) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok && drained_ == 1;
}

void PulseOut::Close() {
    if (!loop_ || !stream_) return;
    Lock lock(loop_);
    DropStream();
}

}  // namespace aqtda
