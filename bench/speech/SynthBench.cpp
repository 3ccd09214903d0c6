// Synthesis speed of the timer's phrases: notation reading plus eSpeak NG, no sound server.
// "rtf" is the time spent per second of speech produced (the real-time factor).
#include <benchmark/benchmark.h>

#include <string>

#include "aquestalkda/Notation.h"
#include "aquestalkda/Synth.h"
#include "platform/ShiftJis.h"

namespace {

// The longest phrase the timer says: the resume phrase at the longest display text.
const char* const kLongest =
    "りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/<NUMK VAL=23 COUNTER=じ'かん>"
    "<NUMK VAL=59 COUNTER=ふん>/<NUMK VAL=59 COUNTER=びょー>です。";
const char* const kShortest = "ま';もなく/しゅうりょうします";

void Synthesise(benchmark::State& state, const char* utf8) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    if (!synth.Ready()) {
        state.SkipWithError("no eSpeak NG voice ja");
        return;
    }
    const std::string sjis = Utf8ToSjis(utf8);
    std::vector<int16_t> pcm;
    double seconds = 0;
    for (auto _ : state) {
        aqtda::Script script;
        aqtda::ReadNotation(sjis, script);
        pcm.clear();
        for (const aqtda::Phrase& p : script) synth.Speak(p.kana, 100, pcm, [] { return false; });
        seconds = static_cast<double>(pcm.size()) / synth.SampleRate();
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["speech_s"] = seconds;
    state.counters["rtf"] = benchmark::Counter(
        seconds * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reading(benchmark::State& state) {
    const std::string sjis = Utf8ToSjis(kLongest);
    for (auto _ : state) {
        aqtda::Script script;
        benchmark::DoNotOptimize(aqtda::ReadNotation(sjis, script));
    }
}

}  // namespace

BENCHMARK_CAPTURE(Synthesise, longest_phrase, kLongest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Synthesise, shortest_phrase, kShortest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reading);
BENCHMARK_MAIN();
