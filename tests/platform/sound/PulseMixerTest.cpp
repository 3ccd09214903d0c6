// The mixer over a real sound server: a private pulseaudio with a stereo null sink, started
// and stopped by each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mixer/Mixers.h"
#include "platform/sound/PlaySound.h"
#include "platform/sound/PulseMixer.h"
#include "platform/sound/SoundServer.h"
#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"

namespace {

struct Event {
    TMixerCtrl* ctrl;
    int volume;
    bool mute;
};

// A scanned mixer on a private server that records its change events, each with the master
// volume and mute read inside the handler (as the main window does).
class PulseMixer : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pulse = PrivatePulse::Start(&why);
        ASSERT_TRUE(pulse) << why;
        ASSERT_EQ(pulse->Pactl("set-sink-volume zolvane_test 100%"), 0);
        mixer.Scan();
        ASSERT_GE(mixer.DevCount(), 1);
        ASSERT_NE(mixer.MasterItem(), nullptr);
        mixer.SetOnControlChange([this](QObject*, TMixerDev*, TMixerItem*, TMixerCtrl* ctrl) {
            events.push_back({ctrl, mixer.GetMasterVolume(), mixer.GetMasterMute()});
            if (loop) loop->quit();
        });
    }

    // Runs the event loop until an event for 'ctrl' with 'accept' holding has come, or
    // five seconds have passed.
    template <typename F>
    bool WaitForEvent(TMixerCtrl* ctrl, F accept) {
        auto found = [&] {
            for (const Event& e : events)
                if (e.ctrl == ctrl && accept(e)) return true;
            return false;
        };
        QDeadlineTimer deadline(5000);
        while (!found() && !deadline.hasExpired()) {
            QEventLoop wait;
            loop = &wait;
            QTimer::singleShot(deadline.remainingTime(), &wait, &QEventLoop::quit);
            wait.exec();
            loop = nullptr;
        }
        return found();
    }

    // The sink's channel volumes as pactl shows them: raw values and percentages.
    std::vector<std::pair<long, long>> SinkVolume() {
        std::string out;
        EXPECT_EQ(pulse->Pactl("get-sink-volume @DEFAULT_SINK@", &out), 0);
        // "Volume: front-left: 32769 /  50% / -18.06 dB,   front-right: ..."
        std::vector<std::pair<long, long>> channels;
        std::string line = out.substr(0, out.find('\n'));
        for (std::size_t at = 0; at < line.size();) {
            std::size_t comma = line.find(',', at);
            if (comma == std::string::npos) comma = line.size();
            const std::string part = line.substr(at, comma - at);
            long raw = 0, percent = 0;
            const std::size_t colon = part.rfind(':');
            if (colon != std::string::npos &&
                std::sscanf(part.c_str() + colon + 1, "%ld / %ld%%", &raw, &percent) == 2)
                channels.emplace_back(raw, percent);
            at = comma + 1;
        }
        return channels;
    }

    int OurClients() { return pulse->ClientsOf(getpid()); }

    // Writes go out without waiting for the server; a look at the sink through another
    // client waits until they have been answered.
    static void Sent() {
        ASSERT_TRUE(dynamic_cast<TPulseMixer&>(MixerBackend()).FinishWrites(5 * PA_USEC_PER_SEC));
    }

    std::string SinkMute() {
        std::string out;
        pulse->Pactl("get-sink-mute @DEFAULT_SINK@", &out);
        return out;
    }

    std::unique_ptr<PrivatePulse> pulse;
    TMixer mixer;
    std::vector<Event> events;
    QEventLoop* loop = nullptr;
};

}  // namespace

TEST_F(PulseMixer, ModelOfTheNullSink) {
    TMixerItem* master = mixer.MasterItem();
    EXPECT_EQ(master->Channels(), 2);
    EXPECT_TRUE(master->HasVolume());
    EXPECT_TRUE(master->HasMute());
    EXPECT_TRUE(master->MuteCtrl()->Flags().Contains(cfUniform));
    EXPECT_FALSE(mixer.FirstDev()->Name().isEmpty());
    EXPECT_EQ(mixer.GetMasterVolume(), 100);
    EXPECT_FALSE(mixer.GetMasterMute());
}

TEST_F(PulseMixer, VolumeBothWays) {
    TMixerCtrl* volume = mixer.MasterItem()->VolumeCtrl();
    mixer.SetMasterVolume(50);
    EXPECT_EQ(mixer.GetMasterVolume(), 50);
    Sent();
    const auto channels = SinkVolume();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].second, 50);
    EXPECT_EQ(channels[1].second, 50);

    ASSERT_EQ(pulse->Pactl("set-sink-volume @DEFAULT_SINK@ 30%"), 0);
    ASSERT_TRUE(WaitForEvent(volume, [](const Event& e) { return e.volume == 30; }));
    // Our own write of 50 was not reported back as someone else's change.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(mixer.GetMasterVolume(), 30);
}

TEST_F(PulseMixer, MuteBothWays) {
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    ASSERT_EQ(pulse->Pactl("set-sink-mute @DEFAULT_SINK@ 1"), 0);
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return e.mute; }));
    EXPECT_TRUE(mixer.GetMasterMute());
    ASSERT_EQ(pulse->Pactl("set-sink-mute @DEFAULT_SINK@ 0"), 0);
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return !e.mute; }));
    EXPECT_FALSE(mixer.GetMasterMute());

    mixer.SetMasterMute(true);
    Sent();
    EXPECT_NE(SinkMute().find("yes"), std::string::npos);
    mixer.SetMasterMute(false);
    Sent();
    EXPECT_NE(SinkMute().find("no"), std::string::npos);
}

TEST_F(PulseMixer, BalanceSetElsewhereSurvivesSetMasterVolume) {
    TMixerCtrl* volume = mixer.MasterItem()->VolumeCtrl();
    ASSERT_EQ(pulse->Pactl("set-sink-volume @DEFAULT_SINK@ 100% 25%"), 0);
    ASSERT_TRUE(WaitForEvent(volume, [](const Event& e) { return e.volume == 100; }));
    mixer.SetMasterVolume(50);
    Sent();
    const auto channels = SinkVolume();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].second, 50);
    EXPECT_NEAR(double(channels[1].first) / double(channels[0].first), 0.25, 0.001);
    EXPECT_EQ(mixer.MasterItem()->GetBalance(), 20);
}

// A sink louder than 100 %: the volume reads above 100, the slider's top writes 100 %, and
// the level taken before comes back exactly, channel by channel.
TEST_F(PulseMixer, LevelAbove100PercentComesBackExactly) {
    ASSERT_EQ(pulse->Pactl("set-sink-volume zolvane_test 98304 78643"), 0);  // 150 %, 120 %
    TMixerCtrl* volume = mixer.MasterItem()->VolumeCtrl();
    ASSERT_TRUE(WaitForEvent(volume, [](const Event& e) { return e.volume == 150; }));
    events.clear();
    EXPECT_EQ(mixer.GetMasterVolume(), 150);
    const TMixerLevel level = mixer.GetMasterLevel();
    EXPECT_TRUE(level.Native);
    EXPECT_EQ(level.Values, (std::vector<std::uint32_t>{98304, 78643}));

    mixer.SetMasterVolume(100);
    Sent();
    auto channels = SinkVolume();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].second, 100);

    mixer.SetMasterLevel(level);
    Sent();
    channels = SinkVolume();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].first, 98304);
    EXPECT_EQ(channels[1].first, 78643);
    EXPECT_TRUE(events.empty()) << "our own writes are no outside change";
}

TEST_F(PulseMixer, RecordingLineOfTheDefaultSource) {
    TMixerItem* recording = mixer.FirstDev()->FindItem(dtWaveIn);
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(recording->HasVolume());
    ASSERT_TRUE(recording->HasMute());
    ASSERT_EQ(pulse->Pactl("set-source-mute @DEFAULT_SOURCE@ 1"), 0);
    ASSERT_TRUE(WaitForEvent(recording->MuteCtrl(), [](const Event&) { return true; }));
    EXPECT_TRUE(recording->GetMute());
    EXPECT_FALSE(mixer.GetMasterMute());  // the speakers are another line
    recording->SetVolume(40);
    EXPECT_EQ(recording->GetVolume(), 40);
}

TEST_F(PulseMixer, StreamActivityIsNoChange) {
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    // Recording the monitor and suspending the sink make the server report the sink changed
    // with its volume and mute as they were.
    ASSERT_TRUE(pulse->StartRecording());
    pulse->Pactl("suspend-sink zolvane_test 1");
    pulse->Pactl("suspend-sink zolvane_test 0");
    ASSERT_EQ(pulse->Pactl("set-sink-mute zolvane_test 1"), 0);
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return e.mute; }));
    pulse->StopRecording();
    EXPECT_EQ(events.size(), 1u);
}

// The server is restarted while a sound plays. Without any call from the program, the mixer
// connects again, finds the new server's volume (100 %, not the 50 % set before) and reports
// it; a change made two seconds later is reported too, and sound plays on the new server. All
// along the program is one client of the server.
TEST_F(PulseMixer, FollowsARestartedServerByItself) {
    TMixerCtrl* volume = mixer.MasterItem()->VolumeCtrl();
    mixer.SetMasterVolume(50);
    ASSERT_TRUE(PlaySoundA("NHK_0_880", nullptr, SND_RESOURCE | SND_ASYNC));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(OurClients(), 1) << "sound out and the mixer share one connection";

    std::string why;
    ASSERT_TRUE(pulse->Restart(&why)) << why;
    ASSERT_TRUE(WaitForEvent(volume, [](const Event& e) { return e.volume == 100; }));

    std::this_thread::sleep_for(std::chrono::seconds(2));
    events.clear();
    ASSERT_EQ(pulse->Pactl("set-sink-volume zolvane_test 30%"), 0);
    ASSERT_TRUE(WaitForEvent(volume, [](const Event& e) { return e.volume == 30; }));
    EXPECT_EQ(events.size(), 1u);

    mixer.SetMasterVolume(100);  // writes reach the new server too; the tone is heard in full
    Sent();
    ASSERT_TRUE(pulse->StartRecording());
    ASSERT_TRUE(PlaySoundA("NHK_3_440", nullptr, SND_RESOURCE | SND_ASYNC));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(OurClients(), 1);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const std::vector<AudioSegment> segments = FindSegments(audio, rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(DominantFrequency(audio, rate, segments[0].start + 0.01, segments[0].start + 0.09),
                440, 10);
}

// Records that name no control of an open device, or are not shaped as the control wants,
// are refused before the server is asked, for reading and writing alike.
TEST_F(PulseMixer, RefusesBadRequests) {
    TMixerItem* master = mixer.MasterItem();
    const HMIXER handle = master->Dev()->Handle();
    const std::uint32_t volumeId = master->VolumeCtrl()->ID();
    std::uint32_t values[2] = {};
    const MIXERCONTROLDETAILS good{sizeof(MIXERCONTROLDETAILS), volumeId, 2, 0, 4, values};
    struct Case {
        const char* what;
        HMIXER handle;
        MIXERCONTROLDETAILS details;
        MMRESULT expected;
    };
    auto with = [&good](auto change) {
        MIXERCONTROLDETAILS d = good;
        change(d);
        return d;
    };
    const Case cases[] = {
        {"good", handle, good, MMSYSERR_NOERROR},
        {"not open", handle + 1000, good, MMSYSERR_INVALHANDLE},
        {"no such control", handle, with([](auto& d) { d.dwControlID = 0xdead; }),
         MIXERR_INVALCONTROL},
        {"value size", handle, with([](auto& d) { d.cbDetails = 2; }), MMSYSERR_INVALPARAM},
        {"no values", handle, with([](auto& d) { d.paDetails = nullptr; }), MMSYSERR_INVALPARAM},
        {"no channels", handle, with([](auto& d) { d.cChannels = 0; }), MMSYSERR_INVALPARAM},
        {"items", handle, with([](auto& d) { d.cMultipleItems = 2; }), MMSYSERR_INVALPARAM},
        {"record size", handle, with([](auto& d) { d.cbStruct = 4; }), MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        MIXERCONTROLDETAILS d = c.details;
        EXPECT_EQ(mixerGetControlDetailsA(c.handle, &d, MIXER_GETCONTROLDETAILSF_VALUE), c.expected)
            << c.what;
        EXPECT_EQ(mixerSetControlDetails(c.handle, &d, MIXER_SETCONTROLDETAILSF_VALUE), c.expected)
            << c.what;
    }
    // No record at all, and a request for anything but the values.
    EXPECT_EQ(mixerGetControlDetailsA(handle, nullptr, MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerSetControlDetails(handle, nullptr, MIXER_SETCONTROLDETAILSF_VALUE),
              MMSYSERR_INVALPARAM);
    MIXERCONTROLDETAILS d = good;
    EXPECT_EQ(mixerGetControlDetailsA(handle, &d, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(mixerSetControlDetails(handle, &d, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_INVALFLAG);

    // The server's own values: one per channel of a volume, checked as written.
    TMixerBackend& backend = MixerBackend();
    std::vector<std::uint32_t> native;
    ASSERT_EQ(backend.GetNativeValues(handle, volumeId, &native), MMSYSERR_NOERROR);
    EXPECT_EQ(native.size(), 2u);
    EXPECT_EQ(backend.GetNativeValues(handle, 0xdead, &native), MIXERR_INVALCONTROL);
    EXPECT_EQ(backend.GetNativeValues(handle + 1000, volumeId, &native), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(backend.SetNativeValues(handle, volumeId, {PA_VOLUME_NORM}), MMSYSERR_INVALPARAM);
    EXPECT_EQ(backend.SetNativeValues(handle, volumeId, {PA_VOLUME_NORM, PA_VOLUME_MAX + 1}),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(backend.SetNativeValues(handle, volumeId, native), MMSYSERR_NOERROR);
}

// The server stops answering (SIGSTOP), as a hung sound server behaves. A Mute click and
// slider steps neither wait nor fail, and reads give what was written; once the server runs
// again the sink follows, and none of it comes back as another program's change.
TEST_F(PulseMixer, WritesGoOutWhileTheServerIsStopped) {
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    pulse->Pause();
    mixer.SetMasterMute(true);
    for (int volume = 30; volume <= 33; ++volume) mixer.SetMasterVolume(volume);
    EXPECT_TRUE(mixer.GetMasterMute());
    EXPECT_EQ(mixer.GetMasterVolume(), 33);
    pulse->Resume();
    Sent();
    EXPECT_NE(SinkMute().find("yes"), std::string::npos);
    const auto channels = SinkVolume();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].second, 33);
    EXPECT_EQ(channels[1].second, 33);

    // Anything our writes gave rise to would be reported before this outside change.
    ASSERT_EQ(pulse->Pactl("set-sink-mute zolvane_test 0"), 0);
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return !e.mute; }));
    EXPECT_EQ(events.size(), 1u);
}

// A write that is never answered: the stopped server is killed and a fresh one starts. The
// mixer took the write as the value at once; once it is connected again, the new server's
// state stands and is reported, so that the control shows the sink as it is.
TEST_F(PulseMixer, UnansweredWriteGivesWayToTheSinksRealState) {
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    pulse->Pause();
    mixer.SetMasterMute(true);
    EXPECT_TRUE(mixer.GetMasterMute());
    pulse->Crash();
    std::string why;
    ASSERT_TRUE(pulse->Restart(&why)) << why;
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return !e.mute; }));
    EXPECT_FALSE(mixer.GetMasterMute());
    EXPECT_NE(SinkMute().find("no"), std::string::npos);
}

// A Mute click refused while the server is gone leaves the box showing what the sink
// does not hold: when a server is back, its state is reported even where it equals what the
// mixer knew, so that the control comes back to the sink's real state.
TEST_F(PulseMixer, RefusedWriteIsTakenBackWhenTheServerReturns) {
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    pulse->Crash();
    {
        TPulseLoop::TLock lock(SoundServer());
        ASSERT_TRUE(
            SoundServer().WaitFor(5 * PA_USEC_PER_SEC, [] { return !SoundServer().Ready(); }));
    }
    EXPECT_THROW(mixer.SetMasterMute(true), EMixerError);  // the box was checked
    std::string why;
    ASSERT_TRUE(pulse->Restart(&why)) << why;
    ASSERT_TRUE(WaitForEvent(mute, [](const Event& e) { return !e.mute; }));
    EXPECT_FALSE(mixer.GetMasterMute());
}

// Without a connection the value calls fail at once, without waiting for one.
TEST_F(PulseMixer, LostServerMakesValueOperationsFail) {
    pulse.reset();
    {
        TPulseLoop::TLock lock(SoundServer());
        ASSERT_TRUE(
            SoundServer().WaitFor(5 * PA_USEC_PER_SEC, [] { return !SoundServer().Ready(); }));
    }
    try {
        mixer.SetMasterVolume(20);
        FAIL() << "no error";
    } catch (const EMixerError& e) {
        EXPECT_EQ(e.ErrorCode(), MMSYSERR_NODRIVER);
        EXPECT_EQ(e.Ctrl(), mixer.MasterItem()->VolumeCtrl());
        EXPECT_EQ(e.Message(), QStringLiteral("デバイスドライバがありません(Master Volume)"));
    }
    EXPECT_THROW(mixer.GetMasterMute(), EMixerError);
    {
        TPulseLoop::TLock lock(SoundServer());
        EXPECT_EQ(SoundServer().LastError().rfind("pa_context_connect: ", 0), 0u)
            << SoundServer().LastError();
    }
    mixer.Scan();
    EXPECT_EQ(mixer.DevCount(), 0);
    EXPECT_EQ(mixer.GetMasterVolume(), -1);
}

// A mixer is made and destroyed while sink changes keep coming: each time it goes just after
// the server's event has made it ask for the sink, before the answer is back. No answer may
// reach it after it has gone (under AddressSanitizer, one that did would read freed memory).
TEST(PulseMixerLifetime, DestroyedUnderAStreamOfSinkEvents) {
    std::string why;
    auto pulse = PrivatePulse::Start(&why);
    ASSERT_TRUE(pulse) << why;
    TPulseLoop loop("zolvane-test", "test-sound");
    // Hears each event in the same dispatch as the mixer, after it has asked.
    struct Watcher : TPulseLoop::TClient {
        TPulseLoop* loop = nullptr;
        int events = 0;
        void PulseEvent(pa_subscription_event_type_t, std::uint32_t) override {
            ++events;
            loop->Signal();
        }
    } watcher;
    watcher.loop = &loop;
    {
        TPulseLoop::TLock lock(loop);
        ASSERT_TRUE(loop.WaitReady(5 * PA_USEC_PER_SEC));
    }
    // One change and its event, with the loop's lock held from before the change to the
    // event: the event waits in the connection until the loop may run again, in the wait.
    auto change = [&](const std::string& pactl) {
        const int before = watcher.events;
        return pulse->Pactl(pactl) == 0 &&
               loop.WaitFor(5 * PA_USEC_PER_SEC, [&] { return watcher.events > before; });
    };
    {
        // The subscription is in place once a change made after it is heard.
        TPulseLoop::TLock lock(loop);
        loop.Attach(&watcher);
        loop.Subscribe(PA_SUBSCRIPTION_MASK_SINK);
    }
    ASSERT_EQ(pulse->Pactl("set-sink-volume zolvane_test 50%"), 0);
    {
        TPulseLoop::TLock lock(loop);
        ASSERT_TRUE(loop.WaitFor(5 * PA_USEC_PER_SEC, [&] { return watcher.events > 0; }));
        loop.Detach(&watcher);
    }
    for (int round = 0; round < 20; ++round) {
        TPulseLoop::TLock lock(loop);
        auto mixer = std::make_unique<TPulseMixer>(loop);
        loop.Attach(&watcher);
        ASSERT_TRUE(
            change(std::string("set-sink-volume zolvane_test ") + (round % 2 ? "40%" : "60%")));
        mixer.reset();
        loop.Detach(&watcher);
    }
    // The loop goes on serving its clients.
    TPulseLoop::TLock lock(loop);
    loop.Attach(&watcher);
    EXPECT_TRUE(change("set-sink-mute zolvane_test 1"));
    loop.Detach(&watcher);
}

// A server that stops answering (SIGSTOP) while connected: each call of a scan ends at its
// bound with no devices and says which call went unanswered; once the server runs again the
// next scan finds the sink.
TEST(PulseMixerStuckServer, CallsEndAtTheirBoundAndTheNextScanFindsTheSink) {
    std::string why;
    auto pulse = PrivatePulse::Start(&why);
    ASSERT_TRUE(pulse) << why;
    TPulseLoop loop("zolvane-test", "test-sound");
    TPulseMixer mixer(loop);
    mixer.SetCallTimeout(200 * PA_USEC_PER_MSEC);
    ASSERT_GE(mixer.GetNumDevs(), 1u);
    pulse->Pause();
    EXPECT_EQ(mixer.GetNumDevs(), 0u);
    {
        TPulseLoop::TLock lock(loop);
        EXPECT_EQ(loop.LastError(), "pa_context_get_server_info: no answer from the server");
        EXPECT_TRUE(loop.Ready()) << "a slow answer is not a lost connection";
    }
    pulse->Resume();
    EXPECT_GE(mixer.GetNumDevs(), 1u);
}

TEST(PulseMixerScale, RawAndServerVolumes) {
    EXPECT_EQ(TPulseMixer::RawFromVolume(PA_VOLUME_NORM), 65535u);
    EXPECT_EQ(TPulseMixer::RawFromVolume(PA_VOLUME_NORM * 2), 131070u);  // louder than 100 %
    EXPECT_EQ(TPulseMixer::RawFromVolume(PA_VOLUME_MUTED), 0u);
    EXPECT_EQ(TPulseMixer::VolumeFromRaw(65535), PA_VOLUME_NORM);
    EXPECT_EQ(TPulseMixer::VolumeFromRaw(70000), PA_VOLUME_NORM);
    // Every raw value comes back from the server's scale as it went.
    for (std::uint32_t raw = 0; raw <= 65535; raw += 7)
        ASSERT_EQ(TPulseMixer::RawFromVolume(TPulseMixer::VolumeFromRaw(raw)), raw) << raw;
}

TEST(PulseMixerNoServer, NoDevicesAndNoError) {
    setenv("PULSE_SERVER", "unix:/nonexistent/zolvane/native", 1);
    TMixer mixer;
    mixer.Scan();
    EXPECT_EQ(mixer.DevCount(), 0);
    EXPECT_EQ(mixer.MasterItem(), nullptr);
    EXPECT_EQ(mixer.GetMasterVolume(), -1);
    unsetenv("PULSE_SERVER");
}
