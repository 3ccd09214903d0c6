#pragma once
// One playback stream for the time signals, on the program's connection to the sound server.
// Everything runs with the connection's lock held: the public calls take it, the callbacks
// have it. A new sound replaces the one playing; the stream is corked a little after the
// last sound, so that a silent program keeps nothing awake.

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <optional>

#include "platform/sound/PulseLoop.h"

struct TWaveData;

class SoundOut : public TPulseLoop::TClient {
public:
    static SoundOut& Instance();

    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;

    // Starts the sound (an empty one stops what plays) and returns at once: true once it has
    // been handed on, false when the format cannot be played or no server can be reached now.
    bool Play(const TWaveData& wave);
    void Stop();

private:
    struct Pending {
        pa_sample_spec sampleSpec;
        QByteArray pcm;
    };

    SoundOut();
    ~SoundOut();

    void PulseConnected(bool again) override;
    void PulseLost() override;

    void DropStream();
    void StartPending();
    bool OpenStream(const pa_sample_spec& sampleSpec);
    void StopLocked();
    void CancelCork();

    static void OnStreamState(pa_stream* stream, void* userdata);
    static void OnCorkTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    void StreamStateChanged();
    void CorkTime();

    TPulseLoop& loop_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec streamSpec_{};
    std::optional<Pending> pending_;
    bool corked_ = true;          // as the stream was last told
    pa_usec_t playingUntil_ = 0;  // when the last sound written has played out
    pa_time_event* corkTimer_ = nullptr;
};
