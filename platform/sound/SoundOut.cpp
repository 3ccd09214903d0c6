#include "platform/sound/SoundOut.h"

#include "platform/sound/PlaySound.h"
#include "platform/sound/SoundServer.h"

namespace {

// The sink's own latency comes to (tlength - 2 minreq) / 2 = 30 ms. A large minreq keeps the
// server from asking for more data every 20 ms of a tone: the program writes each sound
// whole and never answers such requests, which would only wake its sound thread.
constexpr pa_usec_t kTargetLatency = 1060 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMinRequest = 500 * PA_USEC_PER_MSEC;
// Cork a little after the last sound: a countdown plays a sound every second, and corking
// and uncorking the stream for each one makes the server (and every program that watches
// the sink) wake up twice more a second.
constexpr pa_usec_t kCorkDelay = 1500 * PA_USEC_PER_MSEC;
// A sound is taken as still playing for its length and this much more (the sink's latency).
constexpr pa_usec_t kPlayOutMargin = 100 * PA_USEC_PER_MSEC;

bool SameSpec(const pa_sample_spec& a, const pa_sample_spec& b) {
    return a.format == b.format && a.rate == b.rate && a.channels == b.channels;
}

void Unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

}  // namespace

SoundOut& SoundOut::Instance() {
    static SoundOut out;
    return out;
}

SoundOut::SoundOut() : loop_(SoundServer()) {
    TPulseLoop::TLock lock(loop_);
    loop_.Attach(this);
}

SoundOut::~SoundOut() {
    TPulseLoop::TLock lock(loop_);
    DropStream();
    loop_.Detach(this);
}

bool SoundOut::Play(const TWaveData& wave) {
    pa_sample_spec sampleSpec{};
    sampleSpec.format = wave.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleSpec.rate = wave.rate;
    sampleSpec.channels = uint8_t(wave.channels);
    if (!pa_sample_spec_valid(&sampleSpec)) return false;

    TPulseLoop::TLock lock(loop_);
    // While the server is away this tries again now rather than at the next retry.
    loop_.Connect();
    if (!loop_.Ready() && !loop_.Connecting()) return false;
    if (wave.pcm.isEmpty()) {
        StopLocked();
        return true;
    }
    // Only the newest sound waits for the connection: an older one is already late.
    pending_ = Pending{sampleSpec, wave.pcm.toByteArray()};
    if (loop_.Ready()) StartPending();
    return true;
}

void SoundOut::Stop() {
    TPulseLoop::TLock lock(loop_);
    StopLocked();
}

void SoundOut::PulseConnected(bool) { StartPending(); }

void SoundOut::PulseLost() {
    // The stream died with the connection; what waited for it is stale by the time it is back.
    DropStream();
    pending_.reset();
}

void SoundOut::DropStream() {
    CancelCork();
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// Opens the playback stream for the pending sound's format, or writes the sound into the
// open one.
void SoundOut::StartPending() {
    if (!pending_ || !loop_.Ready()) return;
    if (stream_) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (!PA_STREAM_IS_GOOD(state) || !SameSpec(streamSpec_, pending_->sampleSpec)) DropStream();
    }
    if (!stream_ && !OpenStream(pending_->sampleSpec)) {
        pending_.reset();
        return;
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;  // written once ready

    // Replace whatever is still playing: uncork, drop the queue, write. The pre-buffer is one
    // frame, so the sound starts as soon as it is there. Each request the server answers
    // wakes this thread once more, so only what is needed is asked.
    CancelCork();
    if (corked_) Unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    if (pa_rtclock_now() < playingUntil_) Unref(pa_stream_flush(stream_, nullptr, nullptr));
    corked_ = false;
    const QByteArray pcm = std::move(pending_->pcm);
    pending_.reset();
    if (pa_stream_write(stream_, pcm.constData(), size_t(pcm.size()), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
        loop_.Fail("pa_stream_write");
        return;
    }
    // Played out after its length and the sink's latency; corked a little after that.
    const pa_usec_t now = pa_rtclock_now();
    playingUntil_ = now + pa_bytes_to_usec(uint64_t(pcm.size()), &streamSpec_) + kPlayOutMargin;
    corkTimer_ = loop_.After(playingUntil_ - now + kCorkDelay, &SoundOut::OnCorkTime, this);
}

bool SoundOut::OpenStream(const pa_sample_spec& sampleSpec) {
    stream_ = pa_stream_new(loop_.Context(), "Time signal", &sampleSpec, nullptr);
    if (!stream_) return loop_.Fail("pa_stream_new");
    streamSpec_ = sampleSpec;
    pa_stream_set_state_callback(stream_, &SoundOut::OnStreamState, this);
    corked_ = true;
    playingUntil_ = 0;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatency, &sampleSpec));
    attr.prebuf = uint32_t(pa_frame_size(&sampleSpec));
    attr.minreq = uint32_t(pa_usec_to_bytes(kMinRequest, &sampleSpec));
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        loop_.Fail("pa_stream_connect_playback");
        DropStream();
        return false;
    }
    return true;
}

void SoundOut::StopLocked() {
    pending_.reset();
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    CancelCork();
    Unref(pa_stream_flush(stream_, nullptr, nullptr));
    Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
    corked_ = true;
    playingUntil_ = 0;
}

void SoundOut::OnStreamState(pa_stream*, void* userdata) {
    static_cast<SoundOut*>(userdata)->StreamStateChanged();
}

void SoundOut::StreamStateChanged() {
    switch (pa_stream_get_state(stream_)) {
        case PA_STREAM_READY:
            StartPending();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            loop_.Fail("pa_stream_connect_playback");
            pending_.reset();
            break;
        default:
            break;
    }
}

void SoundOut::OnCorkTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<SoundOut*>(userdata)->CorkTime();
}

void SoundOut::CorkTime() {
    CancelCork();
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
        corked_ = true;
    }
}

void SoundOut::CancelCork() { loop_.Cancel(corkTimer_); }
