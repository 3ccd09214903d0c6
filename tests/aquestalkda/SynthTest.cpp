#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "aquestalkda/Notation.h"
#include "aquestalkda/Synth.h"
#include "platform/ShiftJis.h"
#include "tests/support/AudioAnalysis.h"

namespace {

const std::string kText = "しゅうりょう しました おつかれさまでした";

double Seconds(int speed) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    std::vector<int16_t> pcm;
    EXPECT_TRUE(synth.Speak(kText, speed, pcm, [] { return false; }));
    return static_cast<double>(pcm.size()) / synth.SampleRate();
}

}  // namespace

TEST(SynthTest, SpeaksKanaAudibly) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    ASSERT_TRUE(synth.Ready());
    EXPECT_EQ(synth.SampleRate(), 22050);
    std::vector<int16_t> pcm;
    ASSERT_TRUE(synth.Speak(kText, 100, pcm, [] { return false; }));
    double energy = 0;
    for (int16_t s : pcm) energy += static_cast<double>(s) * s;
    EXPECT_GT(std::sqrt(energy / pcm.size()), 500.0);
    const double seconds = static_cast<double>(pcm.size()) / synth.SampleRate();
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 5.0);
}

// The rate is proportional to the speed: half the speed, twice the time.
TEST(SynthTest, SpeedScalesTheLength) {
    const double s50 = Seconds(50), s100 = Seconds(100), s200 = Seconds(200), s300 = Seconds(300);
    EXPECT_NEAR(s50 / s100, 2.0, 0.6);
    EXPECT_NEAR(s100 / s200, 2.0, 0.6);
    EXPECT_NEAR(s100 / s300, 3.0, 1.0);
    EXPECT_LT(s300, s200);
}

TEST(SynthTest, CancelStopsSynthesis) {
    std::vector<int16_t> pcm;
    int calls = 0;
    EXPECT_FALSE(aqtda::Synth::Instance().Speak(kText, 100, pcm, [&] { return ++calls > 1; }));
    EXPECT_LT(pcm.size(), 22050u / 2);
}

namespace {

// The voice's pitch over samples [begin, end): the median of 20 ms frames whose
// autocorrelation has a clear peak between 60 and 300 Hz; 0 where nothing is voiced.
double Pitch(const std::vector<int16_t>& pcm, int rate, size_t begin, size_t end) {
    const size_t frame = rate / 50, hop = rate / 200;
    const size_t minLag = rate / 300, maxLag = rate / 60;
    std::vector<double> found;
    // Frames lie within the stretch; the lagged copy may reach past it.
    for (size_t at = begin; at + frame <= end && at + frame + maxLag <= pcm.size(); at += hop) {
        double energy = 0;
        for (size_t i = at; i < at + frame; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
        if (energy / frame < 500.0 * 500.0) continue;
        std::vector<double> r(maxLag + 1, 0.0);
        double best = 0;
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            double xy = 0, yy = 0;
            for (size_t i = at; i < at + frame; ++i) {
                xy += static_cast<double>(pcm[i]) * pcm[i + lag];
                yy += static_cast<double>(pcm[i + lag]) * pcm[i + lag];
            }
            r[lag] = xy / std::sqrt(energy * yy + 1);
            best = std::max(best, r[lag]);
        }
        // The shortest lag that repeats almost as well as the best: two periods repeat as
        // well as one.
        size_t bestLag = 0;
        for (size_t lag = minLag + 1; lag < maxLag && bestLag == 0; ++lag)
            if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) bestLag = lag;
        if (bestLag == 0) continue;
        best = r[bestLag];
        if (best > 0.7) found.push_back(static_cast<double>(rate) / bestLag);
    }
    if (found.empty()) return 0;
    std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
    return found[found.size() / 2];
}

// The pitch of each mora of a text of the notation, spoken as the engine's worker speaks it,
// measured on the samples the engine produces; 'sentenceEnd' false speaks it as the first
// part of a sentence, so that it does not fall at its end.
std::vector<double> MoraPitches(const std::string& text, bool sentenceEnd = false,
                                std::vector<int16_t>* all = nullptr) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    aqtda::Script script;
    EXPECT_EQ(aqtda::ReadNotation(Utf8ToSjis(text), script), 0) << text;
    std::vector<double> pitches;
    aqtda::Melody melody;
    for (const aqtda::Phrase& phrase : script) {
        std::vector<int16_t> pcm;
        aqtda::SpeakTrace trace;
        EXPECT_TRUE(synth.Speak(
            phrase.kana, 100, pcm, [] { return false; }, &trace, &melody,
            sentenceEnd && phrase.sentenceEnd));
        for (size_t m = 0; m < trace.moraStarts.size(); ++m) {
            const size_t end =
                m + 1 < trace.moraStarts.size() ? trace.moraStarts[m + 1] : pcm.size();
            // The mora's steady middle: the glides into it and out of it left aside.
            const size_t trim = (end - trace.moraStarts[m]) / 5;
            pitches.push_back(trace.devoiced[m] ? 0.0
                                                : Pitch(pcm, synth.SampleRate(),
                                                        trace.moraStarts[m] + trim, end - trim));
        }
        if (all) all->insert(all->end(), pcm.begin(), pcm.end());
    }
    return pitches;
}

std::string Shown(const std::vector<double>& f0) {
    std::string shown;
    for (double f : f0) shown += std::to_string(static_cast<int>(f)) + " ";
    return shown;
}

double Semitones(double from, double to) { return 12 * std::log2(to / from); }

// Every high mora above every low one, by more than 10 % (1.7 semitones; high and low are
// four apart): the rise into the accent and the fall after it. Morae without a voice (a
// devoiced vowel, the closure of っ) have no pitch to compare.
void ExpectLevels(const std::string& text, const std::string& levels) {
    const std::vector<double> f0 = MoraPitches(text);
    ASSERT_EQ(f0.size(), levels.size()) << text;
    double lowestHigh = 1e9, highestLow = 0;
    int highs = 0, lows = 0;
    for (size_t m = 0; m < f0.size(); ++m) {
        if (f0[m] == 0) continue;
        if (levels[m] == 'H') {
            lowestHigh = std::min(lowestHigh, f0[m]);
            ++highs;
        } else {
            highestLow = std::max(highestLow, f0[m]);
            ++lows;
        }
    }
    EXPECT_GT(highs, 0) << text << ": " << Shown(f0);
    EXPECT_GT(lows, 0) << text << ": " << Shown(f0);
    EXPECT_GT(lowestHigh, 1.1 * highestLow) << text << ": " << Shown(f0);
}

}  // namespace

// The pitch rises into the accented mora and falls after it; a word without an accent mark
// stays high to its end.
TEST(SynthTest, AccentShapesThePitch) {
    struct Case {
        const char* word;
        const char* levels;  // L or H per mora
    };
    static const Case kCases[] = {
        {"ま'もなく", "HLLL"},
        {"しまし'た", "LHHL"},
        {"おつかれさまで'した", "LHHHHHHLL"},
        {"の'こして", "HLLL"},
        {"しゅうりょうします", "LHHHHHH"},
    };
    for (const Case& c : kCases) ExpectLevels(c.word, c.levels);
}

// The counters as a Tokyo speaker says them (the accent of NAIST-JDIC's entries: 分 and 秒
// fall after the numeral, 時間 after じ), with what is written after the tag in the same
// phrase.
TEST(SynthTest, CounterFormsFollowTheTokyoAccent) {
    struct Case {
        const char* text;
        const char* levels;
    };
    static const Case kCases[] = {
        {"<NUMK VAL=05 COUNTER=ふん>/", "HLL"},              // ご'ふん
        {"<NUMK VAL=03 COUNTER=ふん>/", "HLLL"},             // さ'んぷん
        {"<NUMK VAL=01 COUNTER=ふん>/", "HLLL"},             // い'っぷん
        {"<NUMK VAL=00 COUNTER=ふん>/", "LHLL"},             // ゼロ'ふん
        {"<NUMK VAL=23 COUNTER=ふん>/", "LHHHLLL"},          // にじゅうさ'んぷん
        {"<NUMK VAL=16 COUNTER=びょー>です。", "LHHHLLLL"},  // じゅうろく'びょうです
        {"<NUMK VAL=42 COUNTER=びょー>お'、", "LHHHHLLL"},   // よんじゅうに'びょうを
        {"<NUMK VAL=04 COUNTER=じ'かん>", "LHLL"},           // よじ'かん
        {"<NUMK VAL=12 COUNTER=じ'かん>", "LHHHLL"},         // じゅうにじ'かん
    };
    for (const Case& c : kCases) ExpectLevels(c.text, c.levels);
}

// A statement falls at its end, the same words in the middle of a sentence do not; and the
// highs come down from the sentence's first accent phrase to its last.
TEST(SynthTest, StatementsFallAtTheEnd) {
    for (const char* text : {"しゅうりょうします", "できます", "ちぇっく/おいれると"}) {
        const std::vector<double> end = MoraPitches(text, true);
        const std::vector<double> middle = MoraPitches(text, false);
        const auto lastVoiced = [](const std::vector<double>& f0) {
            for (size_t m = f0.size(); m-- > 0;)
                if (f0[m] > 0) return m;
            return f0.size();
        };
        const size_t last = lastVoiced(end);
        ASSERT_LT(last, end.size()) << text;
        std::vector<double> voiced;
        for (double f : end)
            if (f > 0) voiced.push_back(f);
        std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
        EXPECT_LT(Semitones(voiced[voiced.size() / 2], end[last]), -2.0)
            << text << ": " << Shown(end);
        ASSERT_EQ(lastVoiced(middle), last) << text;
        EXPECT_GT(Semitones(end[last], middle[last]), 2.0) << text << ": " << Shown(middle);
    }
    // ま'もなく (HLLL) ... さ'んぷん (HLLL): the last accent phrase's high well below the first.
    const std::vector<double> f0 = MoraPitches(
        "ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 "
        "COUNTER=ふん>//に'なります。",
        true);
    ASSERT_GE(f0.size(), 18u);
    EXPECT_LT(Semitones(f0[0], f0[15]), -1.5) << Shown(f0);
}

namespace {

double Dbfs(double amplitude) { return 20 * std::log10(amplitude); }

// The 8-bit samples of one of the time signals as the program plays it.
std::vector<float> Tone(const char* name) {
    std::ifstream f(std::string(ZOLVANE_SOUNDS_DIR) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> x;
    for (size_t i = 44; i < bytes.size(); ++i)
        x.push_back((static_cast<uint8_t>(bytes[i]) - 128) / 128.0);
    return x;
}

}  // namespace

// The speech is as loud as the time signals: its RMS within 3 dB of theirs, its peaks at
// -1 dBFS at most and never cut flat.
TEST(SynthTest, AsLoudAsTheTones) {
    const double tones = Dbfs(ActiveRms(Tone("NHK_S_880.wav"), 11025));
    ASSERT_NEAR(tones, -3.0, 0.5);  // a sine over the whole 8-bit range
    for (const char* text :
         {"ま';もなく/しゅうりょうします", "しゅうりょう/しまし'た。/おつかれさまで'した。",
          "いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、"}) {
        std::vector<int16_t> pcm;
        MoraPitches(text, true, &pcm);
        std::vector<float> x(pcm.size());
        double peak = 0;
        int flat = 0, run = 0;  // tops cut flat: five equal loud samples in a row
        for (size_t i = 0; i < pcm.size(); ++i) {
            x[i] = static_cast<float>(pcm[i] / 32768.0);
            peak = std::max(peak, std::abs(pcm[i] / 32768.0));
            run = i > 0 && pcm[i] == pcm[i - 1] && std::abs(x[i]) > 0.5 ? run + 1 : 0;
            if (run == 4) ++flat;
        }
        EXPECT_NEAR(Dbfs(ActiveRms(x, 22050)), tones, 3.0) << text;
        EXPECT_LE(Dbfs(peak), -1.0) << text;
        EXPECT_EQ(flat, 0) << text;
    }
}
