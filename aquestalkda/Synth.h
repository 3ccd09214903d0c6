#pragma once
// The process's one eSpeak NG synthesiser. eSpeak keeps global state, so it is initialised
// once and every synthesis is serialised, whichever instance asks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aqtda {

// What one Speak call handed eSpeak and where its morae begin, for tests and measurements.
struct SpeakTrace {
    std::vector<std::string> phonemes;  // as eSpeak reported them, pauses left out
    std::vector<size_t> moraStarts;     // sample of each mora's first phoneme in the output
};

class Synth {
public:
    static Synth& Instance();

    // Initialises eSpeak NG with the Japanese voice on first use. False when it cannot be had.
    bool Ready();
    // Samples per second of what Speak produces (valid once Ready).
    int SampleRate() const { return sampleRate_; }

    // Synthesises UTF-8 kana (words parted by spaces, with accent marks, as Phrase::kana) at
    // 'speed' (100 = normal) and appends 16-bit mono samples to 'pcm'. Each word is spoken in
    // its accent pattern. Stops early, returning false, when 'cancelled' becomes true; false
    // also for kana that do not read as morae.
    bool Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
               const std::function<bool()>& cancelled, SpeakTrace* trace = nullptr);

    // eSpeak's rate in words per minute for our speed.
    static int RateFor(int speed);

    // eSpeak's pitch (0..100, 50 its default) of low and high morae: about four semitones
    // apart, as a Tokyo accent fall.
    static constexpr int kPitchLow = 40;
    static constexpr int kPitchHigh = 62;

    ~Synth();

private:
    Synth() = default;
    bool ReadyLocked();

    std::atomic<int> sampleRate_{0};
    bool tried_ = false;
};

}  // namespace aqtda
