// One session of the program, as a user has it: start it, count down 12 seconds with a
// pause in the middle, hide it to the tray, let it come back by itself, change the volume
// from outside, quit from the menu; then check what was heard and what was stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void SleepUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }

double Since(Clock::time_point from, Clock::time_point t) {
    return std::chrono::duration<double>(t - from).count();
}

class UserSession : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "trayer", "pulseaudio", "parec"})
            if (RunShell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-e2e");
        ASSERT_FALSE(dir_.empty()) << "no program folder";

        // The tray host is ours, not the display's: the tray tests stop and restart it.
        std::string error;
        display_ = VirtualDisplay::Start(false, &error);
        ASSERT_NE(display_, nullptr) << error;
        StartTrayHost();
        pulse_ = PrivatePulse::Start(&error);
        ASSERT_NE(pulse_, nullptr) << error;
    }
    void TearDown() override {
        StopProcess(program_);
        pulse_.reset();
        StopProcess(trayer_);
        display_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void StartTrayHost() {
        trayer_ =
            SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                          "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
                         {"DISPLAY=" + display_->Name()});
    }
    std::string X(const std::string& command) { return display_->X(command); }
    std::string VisibleWindow(const std::string& other = {}) {
        std::istringstream ids(X("xdotool search --onlyvisible --name '^Zolvane$'"));
        std::string id;
        while (ids >> id)
            if (id != other) return id;
        return {};
    }
    // The first visible window titled Zolvane but 'other', within 'seconds'.
    std::string AwaitWindow(double seconds, const std::string& other = {}) {
        std::string id;
        display_->WaitUntil([&] { return !(id = VisibleWindow(other)).empty(); }, seconds);
        return id;
    }
    // The tray host's panel, and whether it holds an icon: empty, it is 2 pixels wide, and it
    // grows by one icon's width for each.
    std::string TrayGeometry() {
        return X("xdotool search --name '^panel$' getwindowgeometry --shell");
    }
    bool TrayHoldsAnIcon() {
        const std::string g = TrayGeometry();
        int x = 0, y = 0, w = 0;
        const auto at = g.find("X=");
        return at != std::string::npos &&
               sscanf(g.c_str() + at, "X=%d\nY=%d\nWIDTH=%d", &x, &y, &w) == 3 && w > 8;
    }
    void StartProgram() {
        program_ = SpawnProcess({dir_ + "/bin/zolvane"},
                                {"DISPLAY=" + display_->Name(), "PULSE_SERVER=" + pulse_->Server(),
                                 "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb",
                                 // No session bus: none is started for the display and left
                                 // behind.
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    }
    // Ends the program with SIGTERM; true when it then ends by itself, cleanly, in time.
    bool TerminatesCleanly() {
        kill(program_, SIGTERM);
        int status = 0;
        if (!WaitForExit(program_, 5, &status)) return false;
        program_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // File > "トレーに常駐". The menu's opening is not waited for here: with no tray host at
    // first, this display's keys open it only after a while (the window loses its focus as
    // it is shown again), and the steps are given time instead.
    void PutAway(const std::string& window) {
        X("xdotool windowfocus " + window);
        X("xdotool key alt+f");
        Sleep(0.3);
        X("xdotool key t");
        Sleep(0.3);
    }
    bool SkipsTaskbar(const std::string& window) {
        return X("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") !=
               std::string::npos;
    }
    std::string SinkMute() {
        std::string out;
        pulse_->Pactl(std::string("get-sink-mute ") + PrivatePulse::kSink, &out);
        return out;
    }
    void Click(int x, int y, int button = 1) {
        X("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
          std::to_string(button));
    }
    std::string Ini() {
        std::ifstream in(dir_ + "/bin/zolvane.Ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int SinkVolumePercent() {
        std::string out;
        pulse_->Pactl(std::string("get-sink-volume ") + PrivatePulse::kSink, &out);
        const auto pos = out.find('%');
        if (pos == std::string::npos) return -1;
        size_t start = out.rfind(' ', pos);
        return std::stoi(out.substr(start + 1, pos - start - 1));
    }

    std::string dir_;
    std::unique_ptr<VirtualDisplay> display_;
    pid_t trayer_ = -1, program_ = -1;
    std::unique_ptr<PrivatePulse> pulse_;
};

TEST_F(UserSession, CountdownHeardPausedHiddenAndSettingsKept) {
    const std::string sink = PrivatePulse::kSink;
    ASSERT_EQ(pulse_->Pactl("set-sink-volume " + sink + " 80%"), 0);
    ASSERT_EQ(pulse_->Pactl("set-sink-mute " + sink + " 0"), 0);
    {
        std::ofstream ini(dir_ + "/bin/zolvane.Ini");
        ini << "[Window]\nLeft=100\nTop=200\n[SaundSeting]\nMastarVolume=100\n"
               "MastarVolumeMute=0\n[SettingTimeBefore]\nSettingTimeBefore=00:00:12\n";
    }
    ASSERT_TRUE(pulse_->StartRecording(44100));
    const auto recordStart = Clock::now();
    StartProgram();
    const std::string window = AwaitWindow(5);
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    // Up: its tray icon shown, the volume of the settings on the sink.
    EXPECT_TRUE(display_->WaitUntil([&] { return TrayHoldsAnIcon(); }, 5)) << "no tray icon";
    EXPECT_TRUE(pulse_->WaitUntil([&] { return SinkVolumePercent() == 100; }, 5));
    EXPECT_EQ(SinkVolumePercent(), 100);

    // The Start button: 240,104 81x41 in the client area, below the menu bar.
    const int buttonX = 100 + 280, buttonY = 200 + 22 + 124;
    Click(buttonX, buttonY);
    const auto start = Clock::now();
    SleepUntil(start + std::chrono::milliseconds(2500));
    Click(buttonX, buttonY);  // pause after 11 and 10
    const auto pause = Clock::now();
    SleepUntil(pause + std::chrono::milliseconds(10000));  // the pause phrases take ~8 s
    Click(buttonX, buttonY);  // resume: the next tick comes a second later
    const auto resume = Clock::now();

    // Hide to the tray with a right click on its icon, three seconds before the warning.
    SleepUntil(resume + std::chrono::milliseconds(1500));
    // The tray host's panel holds our icon alone.
    const std::string trayGeometry = TrayGeometry();
    int tx = 0, ty = 0, tw = 0, th = 0;
    sscanf(trayGeometry.c_str() + trayGeometry.find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &tx,
           &ty, &tw, &th);
    Click(tx + tw / 2, ty + th / 2, 3);
    SleepUntil(resume + std::chrono::milliseconds(2500));
    EXPECT_TRUE(VisibleWindow().empty()) << "still visible after a right click on the tray icon";
    SleepUntil(resume + std::chrono::milliseconds(5700));  // the tick leaving 5 comes at +5 s
    EXPECT_FALSE(VisibleWindow().empty()) << "did not come back at 5 seconds";

    SleepUntil(resume + std::chrono::milliseconds(13000));  // end at +9 s, phrase after it
    const auto recordEnd = Clock::now();
    std::vector<float> audio = pulse_->StopRecording();
    const int rate = pulse_->RecordingRate();

    // The volume changed by another program is followed and stored at exit.
    ASSERT_EQ(pulse_->Pactl("set-sink-volume " + sink + " 30%"), 0);
    // Nothing outside the program shows when it has taken the change in: a margin for its
    // sound-server thread to hand it on.
    Sleep(0.5);
    ASSERT_TRUE(display_->OpenMenu(VisibleWindow(), "alt+f")) << "no menu";
    display_->X("xdotool key x");
    int status = 0;
    ASSERT_TRUE(WaitForExit(program_, 5, &status) && WIFEXITED(status))
        << "the program did not end from its menu";
    program_ = -1;

    // What was heard. Times are relative to the recording; sound lands 10-20 ms late.
    const double lag = 0.015;
    const double t0 = Since(recordStart, start) + lag;
    const double tr = Since(recordStart, resume) + lag;
    ASSERT_GT(audio.size(), size_t(rate * Since(recordStart, recordEnd) * 0.8));
    enum Speech { kSilent, kSpeech, kEither };  // between this tick's tone and the next
    struct Tick {
        double at;  // expected onset
        double frequency;
        Speech speech;
    };
    // 11 and 10 left; the pause phrase begins half a second after the second.
    std::vector<Tick> ticks = {{t0 + 1, 880, kSilent}, {t0 + 2, 440, kEither}};
    const double freqs[] = {880, 880, 880, 880, 880, 880, 440, 440, 440};  // 9..1 left
    for (int k = 0; k < 9; ++k)  // the final warning follows the tick that leaves 5
        ticks.push_back({tr + 1 + k, freqs[k], k == 4 ? kSpeech : k == 5 ? kEither : kSilent});
    double previous = -1;
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i));
        const double onset =
            ToneOnset(audio, rate, ticks[i].at - 0.2, ticks[i].at + 0.2, ticks[i].frequency);
        ASSERT_GE(onset, 0) << "no " << ticks[i].frequency << " Hz tone near " << ticks[i].at;
        EXPECT_NEAR(onset, ticks[i].at, 0.1);
        if (previous >= 0 && i != 2) {  // the pause lies between the 2nd and 3rd
            EXPECT_NEAR(onset - previous, 1.0, 0.05);
        }
        previous = onset;
        const double gap = RmsSeconds(audio, rate, onset + 0.2, onset + 0.85);
        if (ticks[i].speech == kSpeech) {
            EXPECT_GT(gap, 0.01) << "no speech after " << onset;
        } else if (ticks[i].speech == kSilent) {
            EXPECT_LT(gap, 0.003) << "sound where nothing is to be said, after " << onset;
        }
    }
    // The pause: no tones from the pause until a second after the resume (its phrases
    // are spoken in the first seconds).
    const double tp = Since(recordStart, pause) + lag;
    EXPECT_LT(RmsSeconds(audio, rate, tp + 8.8, tr + 0.8), 0.003);
    // A tone plays at full amplitude; the speech, as loud as the tones, has a fraction of
    // that in any one of its harmonics.
    for (double f : {440.0, 880.0})
        for (double t = tp + 0.2; t + 0.1 < tr + 0.8; t += 0.1)
            EXPECT_LT(ToneAmplitude(audio, rate, t, t + 0.1, f), 0.5)
                << "a tone during the pause at " << t;
    // The end: the long 880 Hz tone, then the closing phrase after it has faded.
    const double end = ToneOnset(audio, rate, tr + 9.8, tr + 10.2, 880);
    ASSERT_GE(end, 0) << "no closing tone";
    EXPECT_GT(ToneAmplitude(audio, rate, end + 0.1, end + 0.5, 880), 0.5);
    EXPECT_GT(RmsSeconds(audio, rate, end + 1.0, end + 2.0), 0.01) << "no closing phrase";

    // What was stored, and the master volume given back.
    const std::string ini = Ini();
    for (const char* line : {"Left=100", "Top=200", "MastarVolume=30", "MastarVolumeMute=0",
                             "SettingTimeBefore=00:00:12"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " not in\n" << ini;
    EXPECT_EQ(SinkVolumePercent(), 80);
    std::string mute;
    pulse_->Pactl("get-sink-mute " + sink, &mute);
    EXPECT_NE(mute.find("no"), std::string::npos) << mute;
}

}  // namespace

namespace {

// A session that ends while a start-up error box is open: the box goes and the shutdown runs;
// the user's master volume and mute were never touched, since the window never came up.
TEST_F(UserSession, TerminatedDuringStartUpErrorBoxGivesTheVolumeBack) {
    const std::string sink = PrivatePulse::kSink;
    ASSERT_EQ(pulse_->Pactl("set-sink-volume " + sink + " 80%"), 0);
    ASSERT_EQ(pulse_->Pactl("set-sink-mute " + sink + " 1"), 0);
    {
        std::ofstream ini(dir_ + "/bin/zolvane.Ini");
        ini << "[SaundSeting]\nMastarVolume=100\n[SettingTimeBefore]\nSettingTimeBefore=-1:00:00\n";
    }
    StartProgram();
    // The window is not shown before start-up ends: the one window is the error box.
    ASSERT_FALSE(AwaitWindow(10).empty()) << "no error box";
    EXPECT_EQ(SinkVolumePercent(), 80);  // start-up stands still before it changes anything
    EXPECT_TRUE(TerminatesCleanly());
    EXPECT_EQ(SinkVolumePercent(), 80);
    EXPECT_NE(SinkMute().find("yes"), std::string::npos) << SinkMute();
    EXPECT_NE(Ini().find("SettingTimeBefore=00:00:01"), std::string::npos) << Ini();
}

// The same with the box that reports an unwritable settings file at exit.
TEST_F(UserSession, TerminatedDuringExitErrorBoxGivesTheVolumeBack) {
    const std::string sink = PrivatePulse::kSink;
    ASSERT_EQ(pulse_->Pactl("set-sink-volume " + sink + " 80%"), 0);
    StartProgram();
    const std::string window = AwaitWindow(10);
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    fs::create_directory(dir_ + "/bin/zolvane.Ini");  // where the file should go
    ASSERT_TRUE(display_->OpenMenu(window, "alt+f")) << "no menu";
    X("xdotool key x");
    const std::string box = AwaitWindow(10, window);
    ASSERT_FALSE(box.empty()) << "no error box";
    EXPECT_TRUE(VisibleWindow(box).empty()) << "the window is still shown";
    EXPECT_EQ(SinkVolumePercent(), 50);  // the shutdown waits on the box
    EXPECT_TRUE(TerminatesCleanly());
    EXPECT_EQ(SinkVolumePercent(), 80);
}

}  // namespace

namespace {

// No tray host at first (stock GNOME): the window keeps its taskbar entry and putting it away
// leaves it within reach. A host that starts later takes the window in; when it ends, the
// hidden window comes back.
TEST_F(UserSession, WindowFollowsATrayHostThatComesAndGoes) {
    if (RunShell("command -v xprop").empty()) GTEST_SKIP() << "xprop missing";
    StopProcess(trayer_);
    StartProgram();
    const std::string window = AwaitWindow(10);
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    EXPECT_FALSE(SkipsTaskbar(window));
    PutAway(window);  // minimises, which with no window manager here leaves it shown
    EXPECT_FALSE(VisibleWindow().empty()) << "hidden with nothing to bring it back";

    StartTrayHost();
    // The program has seen the host come once its icon is in the panel.
    ASSERT_TRUE(display_->WaitUntil([&] { return TrayHoldsAnIcon(); }, 5)) << "no tray icon";
    PutAway(window);
    EXPECT_TRUE(display_->WaitUntil([&] { return VisibleWindow().empty(); }, 3))
        << "not hidden in the tray";
    const std::string geometry = TrayGeometry();
    int tx = 0, ty = 0, tw = 0, th = 0;
    sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &tx, &ty, &tw,
           &th);
    Click(tx + tw / 2, ty + th / 2, 1);
    ASSERT_FALSE(AwaitWindow(3).empty()) << "a left click on the tray icon did not show it";
    EXPECT_TRUE(SkipsTaskbar(window));
    PutAway(window);
    ASSERT_TRUE(display_->WaitUntil([&] { return VisibleWindow().empty(); }, 3));

    StopProcess(trayer_);
    EXPECT_FALSE(AwaitWindow(3).empty()) << "still hidden after the tray host ended";
    EXPECT_TRUE(TerminatesCleanly());
}

}  // namespace
