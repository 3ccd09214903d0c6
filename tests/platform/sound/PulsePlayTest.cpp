// PlaySoundA against a real sound server: a private pulseaudio whose null sink is recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PlaySound.h"
#include "platform/sound/SoundOut.h"
#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/Processes.h"

namespace {

constexpr uint32_t kResourceAsync = SND_RESOURCE | SND_ASYNC;

void Wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::unique_ptr<PrivatePulse> StartServer() {
    std::string error;
    auto pulse = PrivatePulse::Start(&error);
    EXPECT_TRUE(pulse) << error;
    return pulse;
}

// True once nothing of ours plays on the server: a silent program keeps the sink idle.
bool NothingPlays(const PrivatePulse& pulse) {
    return pulse.WaitUntil(
        [&] {
            std::string out;
            pulse.Pactl("list sink-inputs", &out);
            return out.find("Corked: no") == std::string::npos;
        },
        3);
}

// The names of the samples the server holds that begin with 'prefix', in order.
std::vector<std::string> Samples(const PrivatePulse& pulse, const std::string& prefix) {
    std::string out;
    pulse.Pactl("list samples short", &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Waits until the samples of 'prefix' on the server are the sounds 'sounds'.
bool SamplesAre(const PrivatePulse& pulse, const std::string& prefix,
                std::vector<std::string> sounds) {
    for (std::string& sound : sounds) sound = prefix + sound;
    std::sort(sounds.begin(), sounds.end());
    return pulse.WaitUntil([&] { return Samples(pulse, prefix) == sounds; }, 5, "sample_cache");
}

// Waits until the server holds this process's sample of 'sound'.
bool Holds(const PrivatePulse& pulse, const std::string& sound) {
    const std::string name = SoundOut::Instance().SamplePrefix() + sound;
    return pulse.WaitUntil(
        [&] {
            const auto names = Samples(pulse, name);
            return std::find(names.begin(), names.end(), name) != names.end();
        },
        5, "sample_cache");
}

std::string Ours(const char* sound) { return SoundOut::Instance().SamplePrefix() + sound; }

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
    EXPECT_TRUE(NothingPlays(*pulse));
    // Each sound is kept once on the server, under this process's own name.
    EXPECT_THAT(SoundOut::Instance().SamplePrefix(),
                testing::StartsWith("zolvane-" + std::to_string(getpid()) + "-"));
    const std::string& prefix = SoundOut::Instance().SamplePrefix();
    EXPECT_TRUE(SamplesAre(*pulse, prefix, {"NHK_0_880", "NHK_30_440", "NHK_3_440", "NHK_S_880"}))
        << testing::PrintToString(Samples(*pulse, prefix));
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

// A new sound replaces one still playing, and no name stops it, whether the sound plays from
// the server's cache (from the second play of a sound on) or waits for its upload (the first).
TEST(PlaySoundPulse, NewSoundReplacesOneStillPlayingAndNoNameStopsIt) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    const struct {
        const char* second;
        double length;
    } cases[] = {
        {"NHK_30_440", 0.3 + 8467 / 11025.0},
        {nullptr, 0.3},
        {"NHK_30_440", 0.3 + 8467 / 11025.0},
        {nullptr, 0.3},
    };
    for (const auto& c : cases) {
        const std::string what = c.second ? c.second : "no name";
        ASSERT_TRUE(pulse->StartRecording());
        ASSERT_TRUE(PlaySoundA("NHK_0_880", nullptr, kResourceAsync));
        Wait(0.3);
        ASSERT_TRUE(PlaySoundA(c.second, nullptr, kResourceAsync));
        Wait(1.0);
        const std::vector<float> audio = pulse->StopRecording();
        const int rate = pulse->RecordingRate();

        const std::vector<AudioSegment> segments = FindSegments(audio, rate);
        ASSERT_EQ(segments.size(), 1u) << what << ": one unbroken sound";
        const double start = segments[0].start;
        // 0.3 s of the first, then the whole second one, and nothing of the first after it.
        EXPECT_NEAR(segments[0].Length(), c.length, 0.05) << what;
        EXPECT_NEAR(DominantFrequency(audio, rate, start + 0.05, start + 0.25), 880, 10) << what;
        if (!c.second) continue;
        EXPECT_NEAR(DominantFrequency(audio, rate, start + 0.4, start + 0.8), 440, 10) << what;
        EXPECT_LT(ToneShare(audio, rate, start + 0.4, start + 0.8, 880), 0.05) << what;
    }
}

// A sample gone from the server (removed by someone else) is still heard, through a stream, and
// the next play of it uploads it again.
TEST(PlaySoundPulse, SampleRemovedElsewhereIsStillHeard) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(PlaySoundA("NHK_3_440", nullptr, kResourceAsync));
    ASSERT_TRUE(Holds(*pulse, "NHK_3_440"));
    Wait(0.2);
    ASSERT_EQ(pulse->Pactl("remove-sample " + Ours("NHK_3_440")), 0);
    ASSERT_TRUE(Samples(*pulse, Ours("NHK_3_440")).empty());

    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_3_440", nullptr, kResourceAsync));
    Wait(0.4);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].Length(), 1103 / 11025.0, 0.03);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.01, segments[0].start + 0.09),
                440, 10);

    ASSERT_TRUE(PlaySoundA("NHK_3_440", nullptr, kResourceAsync));
    EXPECT_TRUE(Holds(*pulse, "NHK_3_440"));
}

// Two copies of the program on one server keep their samples apart, and one that ends takes
// its samples with it while the other plays on.
TEST(PlaySoundPulse, AnotherCopysSamplesAreApartAndGoWithIt) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    ASSERT_TRUE(Holds(*pulse, "NHK_S_880"));

    int input = -1, output = -1;
    pid_t child = SpawnPiped({SOUND_CHILD, "NHK_S_880", "NHK_0_880"},
                             {"PULSE_SERVER=" + pulse->Server()}, &input, &output);
    ASSERT_GT(child, 0);
    std::string buffer, prefix;
    ASSERT_TRUE(AwaitLine(output, buffer, "prefix ", 10, &prefix));
    EXPECT_NE(prefix, SoundOut::Instance().SamplePrefix());
    EXPECT_TRUE(SamplesAre(*pulse, prefix, {"NHK_S_880", "NHK_0_880"}))
        << testing::PrintToString(Samples(*pulse, prefix));

    close(input);  // the other copy ends
    int status = -1;
    ASSERT_TRUE(WaitForExit(child, 10, &status));
    close(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Samples(*pulse, prefix), std::vector<std::string>{}) << "gone with the other copy";
    EXPECT_TRUE(Holds(*pulse, "NHK_S_880")) << "ours stay";

    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    Wait(0.4);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.01, segments[0].start + 0.09),
                880, 10);
}

// While tones come once a second the sink keeps running between them: a sink that fell idle
// after each tone would report two changes a tone to every program that watches it.
TEST(PlaySoundPulse, SinkKeepsRunningBetweenTones) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    const auto sinkRunning = [&] {
        std::string out;
        pulse->Pactl("list sinks short", &out);
        return out.find("RUNNING") != std::string::npos;
    };
    // Recorded with a short latency, the sink lets each tone go as soon as it has played.
    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    ASSERT_TRUE(pulse->WaitUntil(sinkRunning, 3));

    int output = -1;
    pid_t watcher =
        SpawnPiped({"pactl", "--server=" + pulse->Server(), "subscribe"}, {}, nullptr, &output);
    ASSERT_GT(watcher, 0);
    std::string buffer;
    bool listening = false;
    for (int i = 0; i < 10 && !listening; ++i) {
        pulse->Pactl("info");
        listening = AwaitLine(output, buffer, "Event 'new' on client", 0.2);
    }
    ASSERT_TRUE(listening);
    for (int tone = 0; tone < 3; ++tone) {
        Wait(1.0);
        ASSERT_TRUE(PlaySoundA(tone == 1 ? "NHK_3_440" : "NHK_S_880", nullptr, kResourceAsync));
    }
    Wait(0.5);
    EXPECT_TRUE(sinkRunning());
    EXPECT_FALSE(AwaitLine(output, buffer, "Event 'change' on sink #", 0.1))
        << "the sink changed between the tones";
    StopProcess(watcher);
    close(output);
    const std::vector<float> audio = pulse->StopRecording();
    EXPECT_EQ(FindSegments(audio, pulse->RecordingRate()).size(), 4u) << "every tone heard";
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
    // Sounds played before the server came back are uploaded to it again by themselves.
    EXPECT_TRUE(Holds(*pulse, "NHK_S_880"));
    Wait(0.4);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.01, segments[0].start + 0.09),
                440, 10);
}

// Plays the server had not answered when it was lost go with it: the first sound once it is
// back is heard whole, not ended as a late answer to one of them.
TEST(PlaySoundPulse, PlaysUnansweredAtALossLeaveTheNextSoundAlone) {
    auto pulse = StartServer();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    ASSERT_TRUE(Holds(*pulse, "NHK_S_880"));
    pulse->Pause();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    pulse->Crash();
    ASSERT_TRUE(pulse->Restart());

    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_30_440", nullptr, kResourceAsync));
    Wait(1.2);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].Length(), 8467 / 11025.0, 0.05);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.05, segments[0].start + 0.45),
                440, 10);
}

}  // namespace
