#include "aquestalkda/Synth.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "aquestalkda/AquesTalkDa.h"

namespace aqtda {
namespace {

// Constant-initialised, so it outlives every user at exit.
std::mutex synthMutex;

struct Job {
    std::vector<int16_t>* pcm;
    const std::function<bool()>* cancelled;
    bool aborted = false;
};

int OnSamples(short* wav, int count, espeak_EVENT* events) {
    auto* job = static_cast<Job*>(events->user_data);
    if (!job) return 0;
    if (*job->cancelled && (*job->cancelled)()) {
        job->aborted = true;
        return 1;
    }
    if (wav && count > 0) job->pcm->insert(job->pcm->end(), wav, wav + count);
    return 0;
}

}  // namespace

Synth& Synth::Instance() {
    static Synth synth;
    return synth;
}

Synth::~Synth() {
    std::lock_guard lock(synthMutex);
    if (sampleRate_ > 0) espeak_Terminate();
    sampleRate_ = 0;
}

bool Synth::Ready() {
    std::lock_guard lock(synthMutex);
    return ReadyLocked();
}

bool Synth::ReadyLocked() {
    if (!tried_) {
        tried_ = true;
        const int rate =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate > 0) {
            espeak_SetSynthCallback(OnSamples);
            if (espeak_SetVoiceByName("ja") == EE_OK) {
                sampleRate_ = rate;
            } else {
                espeak_Terminate();
            }
        }
    }
    return sampleRate_ > 0;
}

int Synth::RateFor(int speed) {
    speed = std::clamp(speed, AQUESTALKDA_SPEED_MIN, AQUESTALKDA_SPEED_MAX);
    return (espeakRATE_NORMAL * speed + 50) / 100;
}

bool Synth::Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
                  const std::function<bool()>& cancelled) {
    std::lock_guard lock(synthMutex);
    if (!ReadyLocked()) return false;
    espeak_SetParameter(espeakRATE, RateFor(speed), 0);
    Job job{&pcm, &cancelled};
    const espeak_ERROR err = espeak_Synth(kana.c_str(), kana.size() + 1, 0, POS_CHARACTER, 0,
                                          espeakCHARS_UTF8, nullptr, &job);
    return err == EE_OK && !job.aborted;
}

}  // namespace aqtda
