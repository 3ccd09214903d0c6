// Speech heard for real: the engine plays on a private sound server whose sink is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "aquestalkda/AquesTalkDa.h"
#include "platform/ShiftJis.h"
#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEnd = Utf8ToSjis("しゅうりょう/しまし'た。/おつかれさまで'した。");

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pulse_ = PrivatePulse::Start(&why);
        if (!pulse_) GTEST_SKIP() << "no private pulseaudio: " << why;
        inst_ = AquesTalkDa_Create();
        ASSERT_NE(inst_, 0u);
        ASSERT_TRUE(pulse_->StartRecording(22050));
    }
    void TearDown() override {
        if (inst_) AquesTalkDa_Release(inst_);
    }

    // Waits (bounded) until the instance has spoken everything, then a little for the
    // recorder to catch up, and returns the recording.
    std::vector<float> Finish() {
        for (int i = 0; i < 1500 && AquesTalkDa_IsPlay(inst_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(AquesTalkDa_IsPlay(inst_), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return pulse_->StopRecording();
    }

    std::unique_ptr<PrivatePulse> pulse_;
    uint32_t inst_ = 0;
};

}  // namespace

TEST_F(PulseTest, PhraseIsHeardWithAPlausibleLength) {
    ASSERT_EQ(AquesTalkDa_Play(inst_, kEnd.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    EXPECT_EQ(AquesTalkDa_IsPlay(inst_), 1);
    const std::vector<float> audio = Finish();
    const int rate = pulse_->RecordingRate();
    const auto speech = FindSegments(audio, rate);
    ASSERT_FALSE(speech.empty());
    const double length = speech.back().end - speech.front().start;
    EXPECT_GT(length, 1.5);
    EXPECT_LT(length, 5.0);
    EXPECT_GT(RmsSeconds(audio, rate, speech.front().start, speech.back().end), 0.03);
}

// A short word and its pause, then a long sentence: heard in that order, not mixed.
TEST_F(PulseTest, TextsAreHeardInOrder) {
    const std::string first = Utf8ToSjis("あ。");
    ASSERT_EQ(AquesTalkDa_Play(inst_, first.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    ASSERT_EQ(AquesTalkDa_Play(inst_, kEnd.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    const std::vector<float> audio = Finish();
    const auto speech = FindSegments(audio, pulse_->RecordingRate(), 0.02, 0.15);
    ASSERT_GE(speech.size(), 2u);
    EXPECT_LT(speech[0].Length(), 0.5);                   // "あ"
    EXPECT_GT(speech[1].start - speech[0].end, 0.3);      // its full stop
    EXPECT_GT(speech.back().end - speech[1].start, 1.5);  // then the sentence
}

// Stop silences the instance at once and drops what was queued behind.
TEST_F(PulseTest, StopDropsTheQueue) {
    ASSERT_EQ(AquesTalkDa_Play(inst_, kEnd.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    ASSERT_EQ(AquesTalkDa_Play(inst_, kEnd.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto before = Clock::now();
    AquesTalkDa_Stop(inst_);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_EQ(AquesTalkDa_IsPlay(inst_), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<float> audio = pulse_->StopRecording();
    const int rate = pulse_->RecordingRate();
    const double recorded = static_cast<double>(audio.size()) / rate;
    const auto speech = FindSegments(audio, rate);
    ASSERT_FALSE(speech.empty());  // it had begun
    EXPECT_LT(RmsSeconds(audio, rate, recorded - 1.0, recorded), 0.002);

    // The instance still speaks what it is given afterwards.
    ASSERT_TRUE(pulse_->StartRecording(22050));
    ASSERT_EQ(AquesTalkDa_Play(inst_, kEnd.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    EXPECT_FALSE(FindSegments(Finish(), rate).empty());
}

TEST_F(PulseTest, PlaySyncReturnsWhenHeard) {
    const auto start = Clock::now();
    ASSERT_EQ(AquesTalkDa_PlaySync(kEnd.c_str(), 200), AQUESTALKDA_OK);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<float> audio = pulse_->StopRecording();
    const auto speech = FindSegments(audio, pulse_->RecordingRate());
    ASSERT_FALSE(speech.empty());
    EXPECT_GE(took, speech.back().end - speech.front().start);
}
