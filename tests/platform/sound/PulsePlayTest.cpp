// PlaySoundA against a real sound server: a private pulseaudio whose null sink is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PlaySound.h"
#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"

namespace {

constexpr uint32_t kResourceAsync = SND_RESOURCE | SND_ASYNC;

void Wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::unique_ptr<PrivatePulse> StartServer() {
    std::string error;
    auto pulse = PrivatePulse::Start(&error);
    EXPECT_TRUE(pulse) << error;
    return pulse;
}

// True once the server lists our stream as corked, i.e. it keeps nothing running.
bool StreamCorked(const PrivatePulse& pulse) {
    for (int i = 0; i < 150; ++i) {
        std::string out;
        pulse.Pactl("list sink-inputs", &out);
        if (out.find("Corked: yes") != std::string::npos) return true;
        Wait(0.02);
    }
    return false;
}

TEST(PlaySoundPulse, EachSoundHasItsToneAndLength) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(pulse->StartRecording());
    const struct {
        const char* name;
        double seconds;
        double frequency;
    } sounds[] = {
        {"NHK_0_880", 10959 / 11025.0, 880},
        {"NHK_30_440", 8467 / 11025.0, 440},
        {"NHK_3_440", 1103 / 11025.0, 440},
        {"nhk_s_880", 1102 / 11025.0, 880},  // resource names ignore case
    };
    for (const auto& s : sounds) {
        ASSERT_TRUE(PlaySoundA(s.name, nullptr, kResourceAsync)) << s.name;
        Wait(s.seconds + 0.25);
    }
    // Soon after the last sound the stream is corked: a silent program keeps the sink idle.
    EXPECT_TRUE(StreamCorked(*pulse));
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();

    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), std::size(sounds));
    for (size_t i = 0; i < segments.size(); ++i) {
        const AudioSegment& seg = segments[i];
        // The fades end below the level threshold a little before their last sample.
        EXPECT_NEAR(seg.Length(), sounds[i].seconds, 0.03) << sounds[i].name;
        EXPECT_NEAR(DominantFrequency(audio, rate, seg.start + 0.01, seg.start + 0.09),
                    sounds[i].frequency, 10)
            << sounds[i].name;
        EXPECT_GT(RmsSeconds(audio, rate, seg.start + 0.01, seg.start + 0.09), 0.5)
            << sounds[i].name << " at full scale";
    }
}

TEST(PlaySoundPulse, NewSoundReplacesOneStillPlaying) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_0_880", nullptr, kResourceAsync));
    Wait(0.3);
    ASSERT_TRUE(PlaySoundA("NHK_30_440", nullptr, kResourceAsync));
    Wait(1.0);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();

    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u) << "one unbroken sound";
    const double start = segments[0].start;
    // 0.3 s of the first, then the whole second one, and nothing of the first after it.
    EXPECT_NEAR(segments[0].Length(), 0.3 + 8467 / 11025.0, 0.05);
    EXPECT_NEAR(DominantFrequency(audio, rate, start + 0.05, start + 0.25), 880, 10);
    EXPECT_NEAR(DominantFrequency(audio, rate, start + 0.4, start + 0.8), 440, 10);
    EXPECT_LT(ToneShare(audio, rate, start + 0.4, start + 0.8, 880), 0.05);
}

TEST(PlaySoundPulse, RefusesBrokenSoundsWhileTheServerIsUp) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    EXPECT_FALSE(PlaySoundA("BROKEN", nullptr, kResourceAsync));
    EXPECT_FALSE(PlaySoundA("NO_SUCH_SOUND", nullptr, kResourceAsync));
    EXPECT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
}

TEST(PlaySoundPulse, ReconnectsAfterTheServerWasLost) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    Wait(0.2);
    pulse.reset();  // the server goes away
    EXPECT_FALSE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync)) << "no server, no sound";

    pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_3_440", nullptr, kResourceAsync));
    Wait(0.4);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.01, segments[0].start + 0.09),
                440, 10);
}

}  // namespace
