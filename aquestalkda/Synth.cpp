#include "aquestalkda/Synth.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <utility>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Mora.h"
#include "aquestalkda/Resynth.h"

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

// A level change glides over this long, most of it in the later mora: a Tokyo fall comes at
// the start of the mora after the accent, a rise within the second mora.
constexpr double kGlideSeconds = 0.06;
constexpr double kGlideLead = 0.4;  // the share of the glide before the boundary

// The pitch contour of a phrase: each mora at its level, gliding into the next across their
// boundary.
class MoraContour {
public:
    MoraContour(std::vector<size_t> starts, std::vector<double> levels, int rate)
        : starts_(std::move(starts)),
          levels_(std::move(levels)),
          width_(kGlideSeconds * rate),
          lead_(kGlideLead * width_) {}

    double operator()(size_t sample) const {
        const double s = static_cast<double>(sample);
        const size_t k = static_cast<size_t>(
            std::max<ptrdiff_t>(0, std::upper_bound(starts_.begin(), starts_.end(), sample) -
                                       starts_.begin() - 1));  // the mora 's' lies in
        double level = levels_[k];
        // The glides of this mora's boundary and of the ones before it not yet ended, and of
        // the next ones already begun.
        for (size_t b = k; b > 0 && s < static_cast<double>(starts_[b]) + width_ - lead_; --b)
            level -= (levels_[b] - levels_[b - 1]) * (1 - Step(s, b));
        for (size_t b = k + 1; b < starts_.size() && s > static_cast<double>(starts_[b]) - lead_;
             ++b)
            level += (levels_[b] - levels_[b - 1]) * Step(s, b);
        return level;
    }

private:
    // 0 before boundary b's glide, 1 after it, a raised cosine between.
    double Step(double s, size_t b) const {
        const double t = (s - static_cast<double>(starts_[b]) + lead_) / width_;
        if (t >= 1) return 1;
        if (t <= 0) return 0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * t);
    }

    std::vector<size_t> starts_;  // each mora's first sample
    std::vector<double> levels_;
    double width_;  // of a glide, in samples
    double lead_;   // of it before the boundary
};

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

// eSpeak's voice ja at pitch p speaks at about 35 + 1.31 p Hz (87 Hz at 40, 110 at 62, 166
// at 100, measured).
double Synth::PitchHz(int pitch) { return 35.0 + 1.31 * pitch; }

int Synth::PitchFor(double semitones) {
    const double hz = PitchHz(kPitchBase) * std::pow(2.0, semitones / 12);
    return std::clamp(static_cast<int>(std::lround((hz - 35.0) / 1.31)), 0, 100);
}

int Synth::RateFor(int speed) {
    speed = std::clamp(speed, AQUESTALKDA_SPEED_MIN, AQUESTALKDA_SPEED_MAX);
    return (kRateAt100 * speed + 50) / 100;
}

// eSpeak's Japanese voice has no pitch accent of its own: stress marks in its phoneme input
// only dip the pitch of one syllable, and a pitch change inside a clause (an embedded
// command, which SSML prosody also becomes) breaks the word and adds a gap of silence. So
// the phrase is rendered once at one pitch, eSpeak reports where each phoneme begins, and
// its periods are laid out again at the melody's pitch, mora by mora, with glides between.
// A devoiced mora is handed over without its vowel: eSpeak holds its consonant instead.
bool Synth::Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
                  const std::function<bool()>& cancelled, SpeakTrace* trace, Melody* melody,
                  bool sentenceEnd) {
    std::vector<AccentPhrase> words;
    if (ReadAccentPhrases(kana, words) != AQUESTALKDA_OK) return false;
    Melody fresh;
    const std::vector<MoraPlan> plan = PlanMelody(words, melody ? *melody : fresh, sentenceEnd);
    if (plan.empty()) return true;
    std::vector<std::string> expected;
    std::vector<size_t> moraOf;
    std::vector<double> levels;
    size_t index = 0;
    for (AccentPhrase& word : words) {
        for (Mora& mora : word.morae) {
            if (plan[index].devoiced) mora.phonemes.pop_back();
            for (const std::string& p : mora.phonemes) {
                expected.push_back(p);
                moraOf.push_back(index);
            }
            levels.push_back(plan[index].level);
            ++index;
        }
    }
    const std::string input = PhonemeInput(words);
    // Rendered near the middle of its levels, the phrase is moved by a few semitones at most.
    const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
    const int pitch = PitchFor((*lowest + *highest) / 2);
    const double offset = 12 * std::log2(PitchHz(pitch) / PitchHz(kPitchBase));
    for (double& level : levels) level -= offset;

    std::lock_guard lock(synthMutex);
    if (!ReadyLocked()) return false;
    espeak_SetParameter(espeakRATE, RateFor(speed), 0);
    espeak_SetParameter(espeakPITCH, pitch, 0);
    Rendering r;
    Job job{&r, &cancelled};
    const espeak_ERROR err = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                          espeakCHARS_UTF8 | espeakPHONEMES, nullptr, &job);
    if (err != EE_OK || job.aborted) return false;

    std::vector<size_t> starts;
    const bool aligned = MoraStarts(r, expected, moraOf, levels.size(), starts);
    const size_t base = pcm.size();
    if (trace) {
        trace->phonemes.clear();
        for (const auto& [name, at] : r.phonemes) trace->phonemes.push_back(name);
        trace->moraStarts.clear();
        trace->devoiced.clear();
        for (const MoraPlan& p : plan) trace->devoiced.push_back(p.devoiced);
    }
    std::vector<float> speech;
    if (aligned) {
        if (trace)
            for (size_t s : starts) trace->moraStarts.push_back(base + s);
        const MoraContour contour(starts, levels, sampleRate_);

        speech = Resynthesise(r.pcm, sampleRate_, PitchHz(pitch), std::cref(contour));
    } else {
        // Phonemes we cannot place: the rendering at its own pitch.
        speech = Resynthesise(r.pcm, sampleRate_, PitchHz(pitch), [](size_t) { return 0.0; });
    }
    AppendLevelled(speech, sampleRate_, pcm);
    return true;
}

}  // namespace aqtda
