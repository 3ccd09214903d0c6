#include "platform/sound/PlaySound.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <QResource>
#include <QString>
#include <mutex>

// Must stand outside any namespace; it also makes the linker keep the embedded sounds.
static void InitSoundResources() { Q_INIT_RESOURCE(zolvane_sounds); }

namespace {

uint32_t Le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

uint16_t Le16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}

bool SameSpec(const pa_sample_spec& a, const pa_sample_spec& b) {
    return a.format == b.format && a.rate == b.rate && a.channels == b.channels;
}

// One context and one playback stream on a threaded main loop of their own. Everything below
// runs with the main loop's lock held: the public calls take it, the callbacks have it.
class SoundOut {
public:
    static SoundOut& Instance() {
        static SoundOut out;
        return out;
    }

    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;

    bool Play(const TWaveData& wave) {
        pa_sample_spec sampleSpec{};
        sampleSpec.format = wave.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sampleSpec.rate = wave.rate;
        sampleSpec.channels = uint8_t(wave.channels);
        if (!pa_sample_spec_valid(&sampleSpec)) return false;

        std::lock_guard lock(*this);
        if (!Connect()) return false;
        if (wave.pcm.isEmpty()) {
            StopLocked();
            return true;
        }
        // Only the newest sound waits for the connection: an older one is already late.
        pending_ = Pending{sampleSpec, wave.pcm.toByteArray()};
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) StartPending();
        return true;
    }

    void Stop() {
        std::lock_guard lock(*this);
        StopLocked();
    }

    // BasicLockable over the main loop's lock, for std::lock_guard.
    void lock() {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    void unlock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }

private:
    struct Pending {
        pa_sample_spec sampleSpec;
        QByteArray pcm;
    };

    static constexpr pa_usec_t kTargetLatency = 100 * PA_USEC_PER_MSEC;

    SoundOut() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    ~SoundOut() {
        if (!loop_) return;
        pa_threaded_mainloop_stop(loop_);
        DropStream();
        DropContext();
        pa_threaded_mainloop_free(loop_);
    }

    // Makes sure a context exists that is connected or connecting. A failed one (server lost)
    // is replaced by a fresh connection attempt.
    bool Connect() {
        if (!loop_) return false;
        if (context_) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (PA_CONTEXT_IS_GOOD(state)) return true;
            DropStream();
            DropContext();
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zolvane");
        if (!context_) return false;
        pa_context_set_state_callback(context_, &SoundOut::OnContextState, this);
        // Never start a server of our own: no server simply means no sound.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            return false;
        }
        return true;
    }

    void DropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pending_.reset();
    }

    void DropStream() {
        CancelCork();
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        ++streamSerial_;
        draining_ = drainAgain_ = false;
    }

    // Opens the playback stream for the pending sound's format, or writes the sound into the
    // open one.
    void StartPending() {
        if (!pending_) return;
        if (stream_) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(state) || !SameSpec(streamSpec_, pending_->sampleSpec))
                DropStream();
        }
        if (!stream_ && !OpenStream(pending_->sampleSpec)) {
            pending_.reset();
            return;
        }
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;  // written once ready

        // Replace whatever is still playing: uncork, drop the queue, write, start now even if
        // the sound is shorter than the pre-buffer.
        CancelCork();
        Unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
        Unref(pa_stream_flush(stream_, nullptr, nullptr));
        const QByteArray pcm = std::move(pending_->pcm);
        pending_.reset();
        if (pa_stream_write(stream_, pcm.constData(), size_t(pcm.size()), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        Unref(pa_stream_trigger(stream_, nullptr, nullptr));
        // Cork once the sound has played out, so that a silent stream keeps nothing awake.
        // The server keeps one drain request per stream: never ask twice at once.
        if (draining_)
            drainAgain_ = true;
        else
            Drain();
    }

    bool OpenStream(const pa_sample_spec& sampleSpec) {
        stream_ = pa_stream_new(context_, "Time signal", &sampleSpec, nullptr);
        if (!stream_) return false;
        streamSpec_ = sampleSpec;
        pa_stream_set_state_callback(stream_, &SoundOut::OnStreamState, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatency, &sampleSpec));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            DropStream();
            return false;
        }
        return true;
    }

    void Drain() {
        pa_operation* op =
            pa_stream_drain(stream_, &SoundOut::OnDrained,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(streamSerial_)));
        draining_ = op != nullptr;
        Unref(op);
    }

    void StopLocked() {
        pending_.reset();
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        Unref(pa_stream_flush(stream_, nullptr, nullptr));
        Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    static void Unref(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    static void OnContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<SoundOut*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                self->StartPending();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // Left in place: the next PlaySoundA sees the state and connects again.
                self->pending_.reset();
                break;
            default:
                break;
        }
    }

    static void OnStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<SoundOut*>(userdata);
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                self->StartPending();
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                self->pending_.reset();
                break;
            default:
                break;
        }
    }

    static void OnDrained(pa_stream* stream, int success, void* userdata) {
        SoundOut& self = Instance();
        if (stream != self.stream_ ||
            reinterpret_cast<uintptr_t>(userdata) != uintptr_t(self.streamSerial_))
            return;
        self.draining_ = false;
        if (self.drainAgain_) {
            // A newer sound was written meanwhile; wait for that one instead.
            self.drainAgain_ = false;
            self.Drain();
        } else if (success) {
            // Cork a little later: a countdown plays a sound every second, and corking and
            // uncorking the stream for each one makes the server (and every program that
            // watches the sink) wake up twice more a second.
            self.CancelCork();
            self.corkTimer_ = pa_context_rttime_new(self.context_, pa_rtclock_now() + kCorkDelay,
                                                    &SoundOut::OnCorkTime, &self);
        }
    }

    static void OnCorkTime(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* userdata) {
        auto* self = static_cast<SoundOut*>(userdata);
        self->CancelCork();
        if (self->stream_ && pa_stream_get_state(self->stream_) == PA_STREAM_READY &&
            !self->draining_)
            Unref(pa_stream_cork(self->stream_, 1, nullptr, nullptr));
    }

    void CancelCork() {
        if (!corkTimer_) return;
        pa_threaded_mainloop_get_api(loop_)->time_free(corkTimer_);
        corkTimer_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_sample_spec streamSpec_{};
    unsigned streamSerial_ = 0;
    std::optional<Pending> pending_;
    bool draining_ = false;
    bool drainAgain_ = false;
    pa_time_event* corkTimer_ = nullptr;
    static constexpr pa_usec_t kCorkDelay = 1500 * PA_USEC_PER_MSEC;
};

std::mutex hookMutex;
PlaySoundHook hook;

bool IsResourceName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    return true;
}

}  // namespace

std::optional<TWaveData> ParseWave(QByteArrayView file) {
    const char* p = file.data();
    const qsizetype size = file.size();
    if (size < 12 || QByteArrayView(p, 4) != "RIFF" || QByteArrayView(p + 8, 4) != "WAVE")
        return std::nullopt;
    std::optional<TWaveData> wave;
    bool haveFormat = false;
    TWaveData format;
    for (qsizetype at = 12; at + 8 <= size;) {
        const QByteArrayView id(p + at, 4);
        const qsizetype length = Le32(p + at + 4);
        const qsizetype body = at + 8;
        if (length > size - body) return std::nullopt;  // chunk runs past the end
        if (id == "fmt ") {
            if (length < 16) return std::nullopt;
            const uint16_t tag = Le16(p + body);
            format.channels = Le16(p + body + 2);
            format.rate = Le32(p + body + 4);
            const uint16_t blockAlign = Le16(p + body + 12);
            format.bitsPerSample = Le16(p + body + 14);
            if (tag != 1 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
                format.channels < 1 || format.channels > 2 || format.rate == 0 ||
                blockAlign != format.channels * format.bitsPerSample / 8)
                return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            const qsizetype frame = format.channels * format.bitsPerSample / 8;
            wave = format;
            wave->pcm = QByteArrayView(p + body, length - length % frame);
            return wave;
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

bool PlaySoundA(const char* name, void* /*module*/, uint32_t flags) {
    PlaySoundHook current;
    {
        std::lock_guard lock(hookMutex);
        current = hook;
    }
    if (current) return current(name, flags);

    if (!name) {
        SoundOut::Instance().Stop();
        return true;
    }
    // Only asynchronous play of our own resources is offered: nothing here may wait for sound.
    if ((flags & SND_RESOURCE) != SND_RESOURCE || !(flags & SND_ASYNC)) return false;

    static std::once_flag once;
    std::call_once(once, InitSoundResources);
    // Resource names are not case-sensitive; ours are stored in capitals.
    const QString resourceName = QString::fromUtf8(name).toUpper();
    if (!IsResourceName(resourceName)) return false;
    const QResource resource(QStringLiteral(":/WAVE/") + resourceName);
    if (!resource.isValid()) return false;
    const QByteArray data = resource.uncompressedData();
    const std::optional<TWaveData> wave = ParseWave(data);
    if (!wave) return false;
    return SoundOut::Instance().Play(*wave);
}

void SetPlaySoundHook(PlaySoundHook newHook) {
    std::lock_guard lock(hookMutex);
    hook = std::move(newHook);
}
