// Speech heard for real: the engine plays on a private sound server whose sink is recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/PulseOut.h"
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
    std::vector<float> Finish(int seconds = 15) {
        for (int i = 0; i < seconds * 100 && AquesTalkDa_IsPlay(inst_); ++i)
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

// The program's nine phrases queued one after another, each followed by a long silence, are
// all heard, in the order they were handed over: each stretch of speech is as long as its
// phrase's morae make it (at the highest speed, to keep the test short).
TEST_F(PulseTest, EveryPhraseIsHeardInOrder) {
    const std::string hours = "<NUMK VAL=01 COUNTER=じ'かん>",
                      minutes = "<NUMK VAL=02 COUNTER=ふん>/",
                      seconds = "<NUMK VAL=16 COUNTER=びょー>です。";
    struct Phrase {
        std::string text;
        int morae;
    };
    const Phrase phrases[] = {
        {"すたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + hours + minutes + seconds, 35},
        {"ま';もなく/しゅうりょうします", 11},
        {"りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + hours + minutes + seconds, 36},
        {"いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、", 23},
        {"ちぇっく/おはずすと、/しゅー/りょー、/できます", 16},
        {"<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=00 COUNTER=ふん>/<NUMK VAL=42 "
         "COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。",
         30},
        {"ちぇっく/おいれると、/りすたーと、/できます", 17},
        {"ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 COUNTER=ふん>//"
         "に'なります。",
         25},
        {"しゅうりょう/しまし'た。/おつかれさまで'した。", 17},
    };
    const std::string silence = Utf8ToSjis("。。。。");  // 0.6 s at speed 300
    for (const Phrase& p : phrases) {
        ASSERT_EQ(AquesTalkDa_Play(inst_, Utf8ToSjis(p.text).c_str(), 300, 0, 0, 0), AQUESTALKDA_OK)
            << p.text;
        ASSERT_EQ(AquesTalkDa_Play(inst_, silence.c_str(), 300, 0, 0, 0), AQUESTALKDA_OK);
    }
    const std::vector<float> audio = Finish(30);
    // The pauses inside a phrase are at most 0.15 s at this speed.
    const auto speech = FindSegments(audio, pulse_->RecordingRate(), 0.02, 0.35);
    ASSERT_EQ(speech.size(), std::size(phrases));
    std::vector<double> perMora;
    for (size_t i = 0; i < speech.size(); ++i)
        perMora.push_back(speech[i].Length() / phrases[i].morae);
    std::vector<double> sorted = perMora;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < perMora.size(); ++i) {
        EXPECT_GT(perMora[i], 0.6 * median) << "phrase " << i;
        EXPECT_LT(perMora[i], 1.6 * median) << "phrase " << i;
    }
}

// The engine is a client of the server while it speaks and a little after, not for good; it
// connects again for the next text.
TEST(PulseOutTest, LetsTheServerGoWhenIdle) {
    std::string why;
    auto pulse = PrivatePulse::Start(&why);
    if (!pulse) GTEST_SKIP() << "no private pulseaudio: " << why;
    const auto waitForClients = [&](int n) {
        for (int i = 0; i < 150 && pulse->ClientsOf(getpid()) != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return pulse->ClientsOf(getpid()) == n;
    };
    aqtda::PulseOut out(std::chrono::milliseconds(300));
    EXPECT_EQ(pulse->ClientsOf(getpid()), 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(out.Open(22050, {})) << out.LastError();
        EXPECT_EQ(pulse->ClientsOf(getpid()), 1);
        std::vector<int16_t> tone(2205);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 22050));
        ASSERT_TRUE(out.Write(tone.data(), tone.size(), {}));
        ASSERT_TRUE(out.Drain({}));
        out.Close();
        EXPECT_TRUE(waitForClients(0)) << "round " << round;
    }
}
