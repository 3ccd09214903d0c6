#pragma once
// The process's one eSpeak NG synthesiser. eSpeak keeps global state, so it is initialised
// once and every synthesis is serialised, whichever instance asks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aqtda {

class Synth {
public:
    static Synth& Instance();

    // Initialises eSpeak NG with the Japanese voice on first use. False when it cannot be had.
    bool Ready();
    // Samples per second of what Speak produces (valid once Ready).
    int SampleRate() const { return sampleRate_; }

    // Synthesises UTF-8 kana at 'speed' (100 = normal) and appends 16-bit mono samples to
    // 'pcm'. Stops early, returning false, when 'cancelled' becomes true.
    bool Speak(const std::string& kana, int speed, std::vector<int16_t>& pcm,
               const std::function<bool()>& cancelled);

    // eSpeak's rate in words per minute for our speed.
    static int RateFor(int speed);

    ~Synth();

private:
    Synth() = default;
    bool ReadyLocked();

    std::atomic<int> sampleRate_{0};
    bool tried_ = false;
};

}  // namespace aqtda
