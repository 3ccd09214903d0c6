#pragma once
// The process's one eSpeak NG synthesiser. eSpeak keeps global state, so it is initialised
// once and every synthesis is serialised, whichever instance asks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aquestalkda/Prosody.h"

namespace aqtda {

// What one Speak call handed eSpeak and where its morae begin, for tests and measurements.
struct SpeakTrace {
    std::vector<std::string> phonemes;  // as eSpeak reported them, pauses left out
    std::vector<size_t> moraStarts;     // sample of each mora's first phoneme in the output
    std::vector<bool> devoiced;         // each mora's vowel left out
};

class Synth {
public:
    static Synth& Instance();

    // Initialises eSpeak NG with the Japanese voice on first use. False when it cannot be had.
    bool Ready();
    // Samples per second of what Speak produces (valid once Ready).
    int SampleRate() const { return sampleRate_; }

    // Synthesises UTF-8 kana (words parted by spaces, with accent marks, as Phrase::kana) at
    // 'speed' (100 = normal) and appends 16-bit mono samples to 'pcm', at the speech's level
    // (Resynth.h). Each word is spoken in its accent pattern, from where 'melody' stands in
    // the sentence (a sentence of its own when null); 'sentenceEnd' lets it fall at its end.
    // Stops early, returning false, when 'cancelled' becomes true; false also for kana that
    // do not read as morae.
    bool Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
               const std::function<bool()>& cancelled, SpeakTrace* trace = nullptr,
               Melody* melody = nullptr, bool sentenceEnd = true);

    // eSpeak's rate in words per minute for our speed.
    static int RateFor(int speed);

    // eSpeak's pitch (0..100, 50 its default) of a sentence's first high (134 Hz); the
    // melody's levels are semitones from it.
    static constexpr int kPitchBase = 80;
    // The F0 eSpeak speaks at for one of its pitch values, and the pitch value nearest to a
    // level.
    static double PitchHz(int pitch);
    static int PitchFor(double semitones);
    // eSpeak's rate in words per minute at speed 100: careful announcements, 7 to 8 morae a
    // second.
    static constexpr int kRateAt100 = 135;

    ~Synth();

private:
    Synth() = default;
    bool ReadyLocked();

    std::atomic<int> sampleRate_{0};
    bool tried_ = false;
};

}  // namespace aqtda
