#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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
