#include "aquestalkda/Synth.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Mora.h"

namespace aqtda {
namespace {

// Constant-initialised, so it outlives every user at exit.
std::mutex synthMutex;

// One rendering of a phrase at one pitch: its samples and where each phoneme began.
struct Rendering {
    std::vector<int16_t> pcm;
    std::vector<std::pair<std::string, size_t>> phonemes;  // pauses left out
};

struct Job {
    Rendering* out;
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
    if (wav && count > 0) job->out->pcm.insert(job->out->pcm.end(), wav, wav + count);
    for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type != espeakEVENT_PHONEME) continue;
        const std::string name(e->id.string, strnlen(e->id.string, sizeof e->id.string));
        if (!IsPausePhoneme(name)) job->out->phonemes.emplace_back(name, e->sample);
    }
    return 0;
}

// The first sample of each mora in 'r', when eSpeak spoke exactly the phonemes it was given.
bool MoraStarts(const Rendering& r, const std::vector<std::string>& expected,
                const std::vector<size_t>& moraOf, size_t morae, std::vector<size_t>& starts) {
    if (r.phonemes.size() != expected.size()) return false;
    starts.assign(morae, 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (r.phonemes[i].first != expected[i]) return false;
        if (i == 0 || moraOf[i] != moraOf[i - 1])
            starts[moraOf[i]] = std::min(r.phonemes[i].second, r.pcm.size());
    }
    return std::is_sorted(starts.begin(), starts.end());
}

// Samples blended over at a change from the low to the high rendering or back: short
// enough to keep the step of the accent, long enough not to click.
constexpr size_t kCrossFade = 64;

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
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                              espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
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

// eSpeak's Japanese voice has no pitch accent of its own: stress marks in its phoneme input
// only dip the pitch of one syllable, and a pitch change inside a clause (an embedded
// command, which SSML prosody also becomes) breaks the word and adds a gap of silence. So
// the phrase is rendered twice from the same phonemes, at a low and at a high pitch, which
// gives the same timing, and each mora is taken from the rendering of its level, cut where
// eSpeak reports its first phoneme.
bool Synth::Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
                  const std::function<bool()>& cancelled, SpeakTrace* trace) {
    std::vector<AccentPhrase> words;
    std::vector<bool> high;
    std::vector<std::string> expected;
    std::vector<size_t> moraOf;
    if (ReadAccentPhrases(kana, words) != AQUESTALKDA_OK) return false;
    for (const AccentPhrase& word : words) {
        const std::vector<bool> levels = HighMorae(word);
        for (size_t m = 0; m < word.morae.size(); ++m) {
            for (const std::string& p : word.morae[m].phonemes) {
                expected.push_back(p);
                moraOf.push_back(high.size());
            }
            high.push_back(levels[m]);
        }
    }
    if (high.empty()) return true;
    const std::string input = PhonemeInput(words);
    const bool anyHigh = std::find(high.begin(), high.end(), true) != high.end();
    const bool anyLow = std::find(high.begin(), high.end(), false) != high.end();

    std::lock_guard lock(synthMutex);
    if (!ReadyLocked()) return false;
    espeak_SetParameter(espeakRATE, RateFor(speed), 0);
    const auto render = [&](int pitch, Rendering& r) {
        espeak_SetParameter(espeakPITCH, pitch, 0);
        Job job{&r, &cancelled};
        const espeak_ERROR err = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                              espeakCHARS_UTF8 | espeakPHONEMES, nullptr, &job);
        return err == EE_OK && !job.aborted;
    };

    Rendering hi, lo;
    if (anyHigh && !render(kPitchHigh, hi)) return false;
    if (anyLow && !render(kPitchLow, lo)) return false;
    std::vector<size_t> hiStarts, loStarts;
    const bool aligned = (!anyHigh || MoraStarts(hi, expected, moraOf, high.size(), hiStarts)) &&
                         (!anyLow || MoraStarts(lo, expected, moraOf, high.size(), loStarts));
    const size_t base = pcm.size();
    if (trace) {
        trace->phonemes.clear();
        for (const auto& [name, at] : (anyHigh ? hi : lo).phonemes) trace->phonemes.push_back(name);
        trace->moraStarts.clear();
    }
    if (!anyHigh || !anyLow || !aligned) {
        // One level throughout, or phonemes we cannot place: the rendering as it is.
        const Rendering& r = anyHigh ? hi : lo;
        pcm.insert(pcm.end(), r.pcm.begin(), r.pcm.end());
        if (trace && aligned)
            for (size_t s : anyHigh ? hiStarts : loStarts) trace->moraStarts.push_back(base + s);
        return true;
    }

    for (size_t m = 0; m < high.size(); ++m) {
        const Rendering& r = high[m] ? hi : lo;
        const std::vector<size_t>& starts = high[m] ? hiStarts : loStarts;
        size_t from = m == 0 ? 0 : starts[m];
        const size_t to = m + 1 < high.size() ? starts[m + 1] : r.pcm.size();
        if (trace) trace->moraStarts.push_back(pcm.size());
        if (m > 0 && high[m] != high[m - 1]) {
            // Blend from the other rendering, which has just been cut at the same phoneme.
            const Rendering& o = high[m - 1] ? hi : lo;
            const size_t oFrom = (high[m - 1] ? hiStarts : loStarts)[m];
            const size_t n = std::min({kCrossFade, to - from, o.pcm.size() - oFrom});
            for (size_t k = 0; k < n; ++k) {
                const double w = (k + 0.5) / n;
                pcm.push_back(
                    static_cast<int16_t>((1 - w) * o.pcm[oFrom + k] + w * r.pcm[from + k]));
            }
            from += n;
        }
        if (from < to) pcm.insert(pcm.end(), r.pcm.begin() + from, r.pcm.begin() + to);
    }
    return true;
}

}  // namespace aqtda
