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

// Bounds on the waits for the server. A server that answers at all answers within
// milliseconds; it asks for more samples at least once a buffer's length.
constexpr pa_usec_t kConnectTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kStreamTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRoomTimeout = kBufferMs * PA_USEC_PER_MSEC + 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kDrainTimeout = kBufferMs * PA_USEC_PER_MSEC + 2 * PA_USEC_PER_SEC;

constexpr const char* kNoAnswer = "no answer from the server";

using Lock = TPulseLoop::TLock;

}  // namespace

PulseOut::PulseOut(std::chrono::milliseconds linger)
    : loop_(program_invocation_short_name, "speech-audio"),
      linger_(static_cast<pa_usec_t>(linger.count()) * PA_USEC_PER_MSEC) {}

PulseOut::~PulseOut() {
    Lock lock(loop_);
    DropStream();
    loop_.Cancel(idleTimer_);
    loop_.Disconnect();
}

void PulseOut::OnStreamEvent(pa_stream*, void* self) {
    static_cast<PulseOut*>(self)->loop_.Signal();
}

void PulseOut::OnDrained(pa_stream*, int success, void* self) {
    static_cast<PulseOut*>(self)->Drained(success != 0);
}

void PulseOut::Drained(bool success) {
    drained_ = success ? 1 : 0;
    loop_.Signal();
}

void PulseOut::OnIdle(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseOut*>(self)->Idle();
}

void PulseOut::Idle() {
    loop_.Cancel(idleTimer_);
    if (!stream_) loop_.Disconnect();
}

void PulseOut::StartIdle() {
    loop_.Cancel(idleTimer_);
    idleTimer_ = loop_.After(linger_, &PulseOut::OnIdle, this);
}

void PulseOut::Interrupt() { loop_.Interrupt(); }

std::string PulseOut::LastError() {
    Lock lock(loop_);
    return loop_.LastError();
}

void PulseOut::DropStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

bool PulseOut::Connect(const Cancelled& cancelled) {
    if (!loop_.Usable()) return false;
    Lock lock(loop_);
    loop_.Cancel(idleTimer_);
    const bool ready = loop_.WaitReady(kConnectTimeout, cancelled);
    if (!ready) {
        // Not tried again in the background: the next text tries afresh.
        if (loop_.Connecting()) loop_.Fail("pa_context_connect", kNoAnswer);
        loop_.Disconnect();
        return false;
    }
    if (!stream_) StartIdle();
    return true;
}

bool PulseOut::StreamGood() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOut::Open(int rate, const Cancelled& cancelled) {
    if (stream_) return true;
    if (!Connect(cancelled)) return false;
    Lock lock(loop_);
    if (!loop_.Ready()) {  // lost since Connect let go of the lock
        StartIdle();
        return loop_.Fail("pa_stream_new");
    }
    loop_.Cancel(idleTimer_);
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Speech");
    stream_ = pa_stream_new_with_proplist(loop_.Context(), "Speech", &sampleSpec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) {
        StartIdle();
        return loop_.Fail("pa_stream_new");
    }
    pa_stream_set_state_callback(stream_, &PulseOut::OnStreamEvent, this);
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, size_t, void* self) { OnStreamEvent(nullptr, self); }, this);
    const auto bytes = [&sampleSpec](int ms) {
        return static_cast<uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &sampleSpec));
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytes(kBufferMs);
    attr.prebuf = bytes(kPrebufferMs);
    attr.minreq = bytes(kRequestMs);
    attr.fragsize = static_cast<uint32_t>(-1);
    const bool ready =
        (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                    nullptr) >= 0 ||
         loop_.Fail("pa_stream_connect_playback")) &&
        loop_.WaitFor(kStreamTimeout,
                      [&] {
                          return pa_stream_get_state(stream_) != PA_STREAM_CREATING ||
                                 (cancelled && cancelled());
                      }) &&
        (pa_stream_get_state(stream_) == PA_STREAM_READY ||
         loop_.Fail("pa_stream_connect_playback"));
    if (!ready) {
        if (pa_stream_get_state(stream_) == PA_STREAM_CREATING && !(cancelled && cancelled()))
            loop_.Fail("pa_stream_connect_playback", kNoAnswer);
        DropStream();
        StartIdle();
        return false;
    }
    return true;
}

bool PulseOut::Write(const int16_t* samples, size_t count, const Cancelled& cancelled) {
    if (!loop_.Usable()) return false;
    Lock lock(loop_);
    const auto* data = reinterpret_cast<const uint8_t*>(samples);
    size_t left = count * sizeof(int16_t);
    while (left > 0) {
        if (!StreamGood()) return loop_.Fail("pa_stream_write");
        if (cancelled && cancelled()) return false;
        size_t room = pa_stream_writable_size(stream_);
        if (room == static_cast<size_t>(-1)) return loop_.Fail("pa_stream_writable_size");
        if (room == 0) {
            // The server asks for more at least once a buffer's length; one that stops asking
            // has stopped playing.
            const bool more = loop_.WaitFor(kRoomTimeout, [&] {
                return !StreamGood() || (cancelled && cancelled()) ||
                       pa_stream_writable_size(stream_) > 0;
            });
            if (!more) return loop_.Fail("pa_stream_write", "the server takes no more samples");
            continue;
        }
        room = std::min(room, left) & ~static_cast<size_t>(1);
        if (room == 0) room = left;
        if (pa_stream_write(stream_, data, room, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return loop_.Fail("pa_stream_write");
        data += room;
        left -= room;
    }
    return true;
}

bool PulseOut::Drain(const Cancelled& cancelled) {
    if (!loop_.Usable()) return false;
    Lock lock(loop_);
    if (!StreamGood()) return false;
    drained_ = -1;
    pa_operation* op = pa_stream_drain(stream_, &PulseOut::OnDrained, this);
    if (!op) return loop_.Fail("pa_stream_drain");
    loop_.WaitFor(kDrainTimeout,
                  [&] { return drained_ >= 0 || !StreamGood() || (cancelled && cancelled()); });
    if (drained_ < 0) {
        pa_operation_cancel(op);
        if (!(cancelled && cancelled())) loop_.Fail("pa_stream_drain", kNoAnswer);
    }
    pa_operation_unref(op);
    return drained_ == 1;
}

void PulseOut::Close() {
    if (!loop_.Usable()) return;
    Lock lock(loop_);
    DropStream();
    // A connection that broke is not tried again in the background: the next text does.
    if (loop_.Ready() || loop_.Connecting())
        StartIdle();
    else
        loop_.Disconnect();
}

}  // namespace aqtda
