#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aquestalkda/Synth.h"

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
    for (size_t at = begin; at + frame + maxLag <= std::min(end, pcm.size()); at += hop) {
        double energy = 0;
        for (size_t i = at; i < at + frame; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
        if (energy / frame < 500.0 * 500.0) continue;
        double best = 0;
        size_t bestLag = 0;
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            double xy = 0, yy = 0;
            for (size_t i = at; i < at + frame; ++i) {
                xy += static_cast<double>(pcm[i]) * pcm[i + lag];
                yy += static_cast<double>(pcm[i + lag]) * pcm[i + lag];
            }
            const double r = xy / std::sqrt(energy * yy + 1);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best > 0.7) found.push_back(static_cast<double>(rate) / bestLag);
    }
    if (found.empty()) return 0;
    std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
    return found[found.size() / 2];
}

// The pitch of each mora of one word, measured on the samples the engine produces.
std::vector<double> MoraPitches(const std::string& word) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    std::vector<int16_t> pcm;
    aqtda::SpeakTrace trace;
    EXPECT_TRUE(synth.Speak(
        word, 100, pcm, [] { return false; }, &trace));
    std::vector<double> pitches;
    for (size_t m = 0; m < trace.moraStarts.size(); ++m) {
        const size_t end = m + 1 < trace.moraStarts.size() ? trace.moraStarts[m + 1] : pcm.size();
        pitches.push_back(Pitch(pcm, synth.SampleRate(), trace.moraStarts[m], end));
    }
    return pitches;
}

}  // namespace

// The pitch rises into the accented mora and falls after it; a word without an accent mark
// stays high to its end. High and low are about four semitones apart: a step of more than
// 10 % (1.7 semitones) counts.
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
        {"ゼロじ'かん", "LHHLL"},
        {"じゅうろくびょー", "LHHHHH"},
    };
    for (const Case& c : kCases) {
        const std::vector<double> f0 = MoraPitches(c.word);
        ASSERT_EQ(f0.size(), std::strlen(c.levels)) << c.word;
        std::string shown;
        for (double f : f0) shown += std::to_string(static_cast<int>(f)) + " ";
        // Every high mora above every low one: the rise into the accent and the fall after it.
        double lowestHigh = 1e9, highestLow = 0;
        for (size_t m = 0; m < f0.size(); ++m) {
            ASSERT_GT(f0[m], 0) << c.word << " mora " << m << ": " << shown;
            if (c.levels[m] == 'H') {
                lowestHigh = std::min(lowestHigh, f0[m]);
            } else {
                highestLow = std::max(highestLow, f0[m]);
            }
        }
        EXPECT_GT(lowestHigh, 1.1 * highestLow) << c.word << ": " << shown;
    }
}
