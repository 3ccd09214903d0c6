#pragma once
// The time signals, on the program's connection to the sound server. Each sound is uploaded
// once per connection into the server's sample cache, under a name private to this process,
// and a tone is then one request to play it, answered once. A sound the cache does not take
// goes through a playback stream instead; the same stream, uncorked and empty, keeps the sink
// running while tones come, and is corked a little after the last one so that a silent
// program keeps nothing awake. A new
// sound replaces the one playing, an empty one stops it; the samples are removed again when
// the program ends.
//
// Everything runs with the connection's lock held: the public calls take it, the callbacks
// have it.

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/PulseLoop.h"

struct TWaveData;

class SoundOut : public TPulseLoop::TClient {
    struct Sample;

public:
    // A sound as it is kept here: the same until the program ends.
    using TSound = Sample;

    static SoundOut& Instance();

    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;

    // The sound called 'name', kept (its samples copied) for Play; null when its format cannot
    // be played. 'name' tells the sounds apart: other samples under a name kept before take
    // the old ones' place, on the server too.
    TSound* Keep(const std::string& name, const TWaveData& wave);
    // Starts the sound (an empty one stops what plays) and returns at once: true once it has
    // been handed on, false for null or when no server can be reached now.
    bool Play(TSound* sound);
    void Stop();

    // What this process's samples are called on the server: this, then the sound's name.
    const std::string& SamplePrefix() const { return prefix_; }

private:
    // One sound and its place in the server's cache on the present connection.
    struct Sample {
        SoundOut* owner;
        std::string name;
        std::string serverName;  // the prefix, then the name
        pa_sample_spec sampleSpec;
        QByteArray pcm;
        enum State { kAbsent, kUploading, kCached, kRefused } state = kAbsent;
        pa_stream* upload = nullptr;
        int playFailures = 0;  // plays of the cached sample the server refused
        pa_usec_t length = 0;
    };
    // A play from the cache on its way: its number and the request, until the server answers.
    struct Unanswered {
        uint64_t play;
        pa_operation* operation;
    };
    struct Pending {
        pa_sample_spec sampleSpec;
        QByteArray pcm;
    };

    SoundOut();
    ~SoundOut();

    void PulseConnected(bool again) override;
    void PulseLost() override;

    Sample& Remember(const std::string& name, const pa_sample_spec& sampleSpec,
                     const QByteArray& pcm);
    void Start();
    void Upload(Sample& sample);
    void DropUpload(Sample& sample);
    void UploadStateChanged(Sample& sample);
    void PlayCached(Sample& sample);
    void PlayAnswered(uint32_t index);
    void Silence(bool stream);
    void KeepSinkAwake(const pa_sample_spec& sampleSpec, pa_usec_t until);
    void Awaken();
    void Kill(uint32_t index);
    void DropUnanswered();
    void RemoveSamples();

    void DropStream();
    void StartPending();
    bool OpenStream(const pa_sample_spec& sampleSpec);
    void StopStream();
    void CancelCork();

    static void OnUploadState(pa_stream* stream, void* userdata);
    static void OnPlayed(pa_context*, uint32_t index, void* userdata);
    static void OnStreamState(pa_stream* stream, void* userdata);
    static void OnCorkTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    void StreamStateChanged();
    void CorkTime();

    TPulseLoop& loop_;
    std::string prefix_;
    pa_proplist* playProps_;  // of every play from the cache
    std::vector<std::unique_ptr<Sample>> samples_;
    // The newest sound asked for, while it waits for its upload or the connection.
    Sample* wanted_ = nullptr;

    // Plays from the cache: each has a number, counted up; those up to 'silenced_' are to be
    // heard no more (a later sound or a stop came), so one the server answers late is ended.
    // The server answers them in order. Their requests are held here rather than by the loop:
    // only this ever needs them again, and only to let them go.
    uint64_t played_ = 0;
    uint64_t silenced_ = 0;
    std::deque<Unanswered> unanswered_;
    uint32_t playingIndex_ = PA_INVALID_INDEX;  // the newest play's sink input, once answered
    Sample* playingSample_ = nullptr;
    pa_usec_t samplePlaysUntil_ = 0;

    // The stream, for what the cache does not take; with nothing in it, it keeps the sink
    // running while tones come.
    pa_stream* stream_ = nullptr;
    pa_sample_spec streamSpec_{};
    std::optional<Pending> pending_;
    bool corked_ = true;          // as the stream was last told
    pa_usec_t playingUntil_ = 0;  // when the last sound written has played out
    pa_time_event* corkTimer_ = nullptr;
    pa_usec_t awakeUntil_ = 0;  // the stream is kept uncorked until then
};
