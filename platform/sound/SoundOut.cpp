#include "platform/sound/SoundOut.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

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
// A timer may come this much before its time by the monotonic clock (it is set by the wall
// clock).
constexpr pa_usec_t kTimerSlack = 20 * PA_USEC_PER_MSEC;
// How long the end of the program waits for the server to forget its samples.
constexpr pa_usec_t kRemoveTimeout = 500 * PA_USEC_PER_MSEC;
// A cached sample the server twice refused to play is played through the stream from then on.
constexpr int kPlayFailuresAllowed = 2;

bool SameSpec(const pa_sample_spec& a, const pa_sample_spec& b) {
    return a.format == b.format && a.rate == b.rate && a.channels == b.channels;
}

void Unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

// Private to this process: its id, and a random part for a server shared across process id
// namespaces (containers) or by a process that reuses an id.
std::string MakePrefix() {
    std::random_device random;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "zolvane-%ld-%08x-", long(getpid()), unsigned(random()));
    return prefix;
}

}  // namespace

SoundOut& SoundOut::Instance() {
    static SoundOut out;
    return out;
}

SoundOut::SoundOut() : loop_(SoundServer()), prefix_(MakePrefix()), playProps_(pa_proplist_new()) {
    pa_proplist_sets(playProps_, PA_PROP_MEDIA_NAME, "Time signal");
    TPulseLoop::TLock lock(loop_);
    loop_.Attach(this);
}

SoundOut::~SoundOut() {
    TPulseLoop::TLock lock(loop_);
    DropUnanswered();
    RemoveSamples();
    for (const auto& sample : samples_) DropUpload(*sample);
    DropStream();
    loop_.Detach(this);
    pa_proplist_free(playProps_);
}

SoundOut::TSound* SoundOut::Keep(const std::string& name, const TWaveData& wave) {
    pa_sample_spec sampleSpec{};
    sampleSpec.format = wave.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleSpec.rate = wave.rate;
    sampleSpec.channels = uint8_t(wave.channels);
    if (!pa_sample_spec_valid(&sampleSpec)) return nullptr;
    TPulseLoop::TLock lock(loop_);
    return &Remember(name, sampleSpec, QByteArray::fromRawData(wave.pcm.data(), wave.pcm.size()));
}

bool SoundOut::Play(TSound* sound) {
    if (!sound) return false;
    TPulseLoop::TLock lock(loop_);
    // While the server is away this tries again now rather than at the next retry.
    loop_.Connect();
    if (!loop_.Ready() && !loop_.Connecting()) return false;
    if (sound->pcm.isEmpty()) {
        Stop();
        return true;
    }
    // Only the newest sound waits for the connection or its upload: an older one is late.
    wanted_ = sound;
    pending_.reset();
    if (loop_.Ready()) Start();
    return true;
}

void SoundOut::Stop() {
    TPulseLoop::TLock lock(loop_);
    wanted_ = nullptr;
    pending_.reset();
    Silence(true);
}

void SoundOut::PulseConnected(bool) {
    // The samples of a lost connection went with it (a server that was restarted has none);
    // every sound played before is uploaded again at once, ready for its next tone.
    for (const auto& sample : samples_)
        if (sample->state == Sample::kAbsent) Upload(*sample);
    Start();
}

void SoundOut::PulseLost() {
    // The streams died with the connection; what waited for it is stale by the time it is back.
    DropStream();
    pending_.reset();
    wanted_ = nullptr;
    for (const auto& sample : samples_) {
        DropUpload(*sample);
        sample->state = Sample::kAbsent;
        sample->playFailures = 0;
    }
    DropUnanswered();
    silenced_ = played_;
    playingIndex_ = PA_INVALID_INDEX;
    playingSample_ = nullptr;
}

SoundOut::Sample& SoundOut::Remember(const std::string& name, const pa_sample_spec& sampleSpec,
                                     const QByteArray& pcm) {
    for (const auto& sample : samples_) {
        if (sample->name != name) continue;
        if (!SameSpec(sample->sampleSpec, sampleSpec) || sample->pcm != pcm) {
            // Other samples under the same name: uploaded again, over the old ones.
            DropUpload(*sample);
            sample->sampleSpec = sampleSpec;
            sample->pcm = QByteArray(pcm.constData(), pcm.size());
            sample->length = pa_bytes_to_usec(uint64_t(pcm.size()), &sampleSpec);
            if (sample->state != Sample::kRefused) sample->state = Sample::kAbsent;
        }
        return *sample;
    }
    auto sample = std::make_unique<Sample>();
    sample->owner = this;
    sample->name = name;
    sample->serverName = prefix_ + name;
    sample->sampleSpec = sampleSpec;
    sample->pcm = QByteArray(pcm.constData(), pcm.size());
    sample->length = pa_bytes_to_usec(uint64_t(pcm.size()), &sampleSpec);
    samples_.push_back(std::move(sample));
    return *samples_.back();
}

// Starts the wanted sound: from the cache once it is there, through the stream when the
// cache did not take it.
void SoundOut::Start() {
    Sample* sample = wanted_;
    if (!sample || !loop_.Ready()) return;
    if (sample->state == Sample::kAbsent) Upload(*sample);
    switch (sample->state) {
        case Sample::kCached:
            wanted_ = nullptr;
            PlayCached(*sample);
            break;
        case Sample::kRefused:
            wanted_ = nullptr;
            Silence(false);
            pending_ = Pending{sample->sampleSpec, sample->pcm};
            StartPending();
            break;
        default:  // started when its upload has ended
            break;
    }
}

void SoundOut::Upload(Sample& sample) {
    sample.upload =
        pa_stream_new(loop_.Context(), sample.serverName.c_str(), &sample.sampleSpec, nullptr);
    if (!sample.upload) {
        loop_.Fail("pa_stream_new");
        sample.state = Sample::kRefused;
        return;
    }
    pa_stream_set_state_callback(sample.upload, &SoundOut::OnUploadState, &sample);
    if (pa_stream_connect_upload(sample.upload, size_t(sample.pcm.size())) < 0) {
        loop_.Fail("pa_stream_connect_upload");
        DropUpload(sample);
        sample.state = Sample::kRefused;
        return;
    }
    sample.state = Sample::kUploading;
}

void SoundOut::DropUpload(Sample& sample) {
    if (!sample.upload) return;
    pa_stream_set_state_callback(sample.upload, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(sample.upload))) pa_stream_disconnect(sample.upload);
    pa_stream_unref(sample.upload);
    sample.upload = nullptr;
    if (sample.state == Sample::kUploading) sample.state = Sample::kAbsent;
}

void SoundOut::OnUploadState(pa_stream*, void* userdata) {
    auto* sample = static_cast<Sample*>(userdata);
    sample->owner->UploadStateChanged(*sample);
}

void SoundOut::UploadStateChanged(Sample& sample) {
    switch (pa_stream_get_state(sample.upload)) {
        case PA_STREAM_READY:
            // The whole sound at once, then the end of the upload; the server answers that.
            if (pa_stream_write(sample.upload, sample.pcm.constData(), size_t(sample.pcm.size()),
                                nullptr, 0, PA_SEEK_RELATIVE) < 0 ||
                pa_stream_finish_upload(sample.upload) < 0) {
                loop_.Fail("pa_stream_finish_upload");
                DropUpload(sample);
                sample.state = Sample::kRefused;
                break;
            }
            return;
        case PA_STREAM_TERMINATED:  // the upload has ended: the sample is on the server
            DropUpload(sample);
            sample.state = Sample::kCached;
            break;
        case PA_STREAM_FAILED:
            loop_.Fail("pa_stream_connect_upload");
            DropUpload(sample);
            sample.state = Sample::kRefused;
            break;
        default:
            return;
    }
    if (wanted_ == &sample) Start();
}

void SoundOut::PlayCached(Sample& sample) {
    Silence(true);
    const pa_usec_t now = pa_rtclock_now();
    KeepSinkAwake(sample.sampleSpec, now + sample.length + kPlayOutMargin + kCorkDelay);
    // Sent by this thread when it lets go of the loop's lock; the sound thread wakes only for
    // the answer.
    pa_operation* op = pa_context_play_sample_with_proplist(
        loop_.Context(), sample.serverName.c_str(), nullptr, PA_VOLUME_INVALID, playProps_,
        &SoundOut::OnPlayed, this);
    if (!op) {
        loop_.Fail("pa_context_play_sample");
        return;
    }
    unanswered_.push_back({++played_, op});
    playingSample_ = &sample;
    playingIndex_ = PA_INVALID_INDEX;
    samplePlaysUntil_ = now + sample.length + kPlayOutMargin;
}

// Each play from the cache is a sink input of its own: a sink that had nothing else would go
// idle after every tone and run again at the next, and tell each change to every program
// that watches it (the mixer on this connection among them: two more wake-ups a tone). An
// open, uncorked stream with nothing written keeps it running between the tones instead, as
// the stream's own sounds did; the server sends such a stream nothing. It is corked a little
// after the last tone. Its timer is moved on when the server answers a play, on the sound
// thread that the answer wakes anyway.
void SoundOut::KeepSinkAwake(const pa_sample_spec& sampleSpec, pa_usec_t until) {
    awakeUntil_ = until;
    if (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) DropStream();
    if (!stream_ && !OpenStream(sampleSpec)) return;
    if (pa_stream_get_state(stream_) == PA_STREAM_READY && (corked_ || !corkTimer_))
        Awaken();  // else once it is ready, or when the play is answered
}

// Uncorks the stream and corks it again when the sink need no longer be kept running.
void SoundOut::Awaken() {
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t until = std::max(awakeUntil_, playingUntil_ + kCorkDelay);
    if (now >= until) return;
    if (corked_) Unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    corked_ = false;
    // Moved on at every tone: the one timer is kept.
    if (!loop_.Restart(corkTimer_, until - now))
        corkTimer_ = loop_.After(until - now, &SoundOut::OnCorkTime, this);
}

void SoundOut::OnPlayed(pa_context*, uint32_t index, void* userdata) {
    static_cast<SoundOut*>(userdata)->PlayAnswered(index);
}

// The server has started a play (the answers come in the order of the plays), or refused it.
void SoundOut::PlayAnswered(uint32_t index) {
    if (unanswered_.empty()) return;
    const uint64_t play = unanswered_.front().play;
    // The client library holds the request until this returns.
    pa_operation_unref(unanswered_.front().operation);
    unanswered_.pop_front();
    const bool newest = play == played_ && play > silenced_;
    if (index == PA_INVALID_INDEX) {
        loop_.Fail("pa_context_play_sample");
        if (!newest || !playingSample_) return;
        // The server no longer has the sample (someone removed it?): this tone goes through
        // the stream, late by one answer, and the next one uploads the sample again.
        Sample& sample = *playingSample_;
        sample.state =
            ++sample.playFailures >= kPlayFailuresAllowed ? Sample::kRefused : Sample::kAbsent;
        playingSample_ = nullptr;
        pending_ = Pending{sample.sampleSpec, sample.pcm};
        StartPending();
        return;
    }
    if (newest) {
        playingIndex_ = index;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && !corked_) Awaken();
    } else
        Kill(index);  // a later sound, or a stop, came while this one was on its way
}

// Ends what plays: the cached sound and, with 'stream', the stream's.
void SoundOut::Silence(bool stream) {
    silenced_ = played_;
    if (playingIndex_ != PA_INVALID_INDEX && pa_rtclock_now() < samplePlaysUntil_)
        Kill(playingIndex_);
    playingIndex_ = PA_INVALID_INDEX;
    if (stream) StopStream();
}

// The answers still to come are not to be heard: the connection has gone, or this goes.
void SoundOut::DropUnanswered() {
    for (const Unanswered& request : unanswered_) {
        pa_operation_cancel(request.operation);
        pa_operation_unref(request.operation);
    }
    unanswered_.clear();
}

void SoundOut::Kill(uint32_t index) {
    Unref(pa_context_kill_sink_input(loop_.Context(), index, nullptr, nullptr));
}

// The samples are the server's until they are removed: the end of the program removes its own.
void SoundOut::RemoveSamples() {
    if (!loop_.Ready() || loop_.InLoopThread()) return;
    pa_operation* last = nullptr;
    for (const auto& sample : samples_) {
        // An upload that has been finished but not yet answered is removed too: the server
        // takes the requests in order.
        if (sample->state != Sample::kCached && sample->state != Sample::kUploading) continue;
        Unref(last);
        last =
            pa_context_remove_sample(loop_.Context(), sample->serverName.c_str(), nullptr, nullptr);
        sample->state = Sample::kAbsent;
    }
    // The server answers in order: once the last removal is answered, all are done.
    if (last) loop_.Wait(last, kRemoveTimeout, "pa_context_remove_sample");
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
    const pa_usec_t corkAt = std::max(playingUntil_ + kCorkDelay, awakeUntil_);
    corkTimer_ = loop_.After(corkAt - now, &SoundOut::OnCorkTime, this);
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

// Ends the stream's sound if it still plays; a stream that has played out is corked by its
// timer.
void SoundOut::StopStream() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_rtclock_now() >= playingUntil_) return;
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
            if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) Awaken();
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
    // Kept running a while longer (its timer was not moved on: a play not answered yet).
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY &&
        pa_rtclock_now() + kTimerSlack < awakeUntil_) {
        Awaken();
        return;
    }
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        Unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
        corked_ = true;
    }
}

void SoundOut::CancelCork() { loop_.Cancel(corkTimer_); }
