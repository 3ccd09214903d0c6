// Launching the program again while it runs, as a desktop does: the later launch hands its
// command line to the running copy and ends, leaving one window, one tray icon, one owner of
// the volume; a copy that was killed leaves nothing that blocks the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

class Launch : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pulseaudio", "parec"})
            if (RunShell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        std::string error;
        display_ = VirtualDisplay::Start(true, &error);
        if (!display_) GTEST_SKIP() << error;
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-launch");
        ASSERT_FALSE(dir_.empty()) << "no program folder";
        // Full volume, so that the tones stand out in the recording.
        std::ofstream(dir_ + "/bin/zolvane.Ini") << "[SaundSeting]\nMastarVolume=100\n";
        pulse_ = PrivatePulse::Start(&error);
        ASSERT_NE(pulse_, nullptr) << error;
    }
    void TearDown() override {
        StopProcess(first_);
        pulse_.reset();
        display_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    pid_t Start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {dir_ + "/bin/zolvane"};
        argv.insert(argv.end(), args.begin(), args.end());
        return SpawnProcess(argv,
                            {"DISPLAY=" + display_->Name(), "PULSE_SERVER=" + pulse_->Server(),
                             "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb"});
    }
    // Starts the first copy and waits for its window and its tray icon.
    void StartFirst() {
        first_ = Start();
        ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 1, 10).size(), 1u) << "no window";
        for (int i = 0; i < 100 && TrayWidth() <= 1; ++i) Sleep(0.05);
        ASSERT_GT(TrayWidth(), 1) << "no tray icon";
    }
    // A later launch: its exit status once it has ended (-1 when it did not end).
    int Later(const std::vector<std::string>& args = {}) {
        pid_t later = Start(args);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (ProcessExited(later, &status)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            Sleep(0.025);
        }
        StopProcess(later);
        return -1;
    }
    // The tray host's panel grows by one icon's width for each icon it holds.
    int TrayWidth() {
        const std::string g =
            display_->X("xdotool search --name '^panel$' getwindowgeometry --shell");
        int x = 0, y = 0, w = 0;
        const auto at = g.find("X=");
        if (at == std::string::npos) return 0;
        sscanf(g.c_str() + at, "X=%d\nY=%d\nWIDTH=%d", &x, &y, &w);
        return w;
    }

    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivatePulse> pulse_;
    std::string dir_;
    pid_t first_ = -1;
};

TEST_F(Launch, SecondLaunchShowsTheHiddenWindowAndEnds) {
    StartFirst();
    const int trayWidth = TrayWidth();
    // The class the desktop entry's StartupWMClass names.
    const std::string window = display_->VisibleWindows("^Zolvane$")[0];
    EXPECT_NE(display_->X("xprop -id " + window + " WM_CLASS").find("\"zolvane\", \"Zolvane\""),
              std::string::npos);
    // Into the tray from the menu.
    display_->X("xdotool windowfocus " + window);
    display_->X("xdotool key alt+f");
    Sleep(0.3);
    display_->X("xdotool key t");
    ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 0).size(), 0u) << "did not go to the tray";

    EXPECT_EQ(Later(), 0);
    EXPECT_EQ(display_->WaitForWindows("^Zolvane$", 1).size(), 1u) << "not shown again";
    Sleep(0.5);
    EXPECT_EQ(display_->VisibleWindows("^Zolvane$").size(), 1u);
    EXPECT_EQ(TrayWidth(), trayWidth) << "a second tray icon";
    EXPECT_FALSE(ProcessExited(first_)) << "the first copy ended";
}

TEST_F(Launch, SecondLaunchWithATimeStartsTheFirstCopysCountdown) {
    StartFirst();
    ASSERT_TRUE(pulse_->StartRecording(44100));
    const auto recordStart = Clock::now();
    Sleep(0.3);
    const auto launched = Clock::now();
    EXPECT_EQ(Later({"--start", "00:00:20"}), 0);
    Sleep(3.0);
    const std::vector<float> audio = pulse_->StopRecording();
    const int rate = pulse_->RecordingRate();
    // Ticks a second apart from about a second after the hand-over: 19 and 18 left, the
    // short 880 Hz tick each.
    const double t0 = std::chrono::duration<double>(launched - recordStart).count();
    std::vector<double> onsets;
    for (double t = t0 + 0.5; t < t0 + 3.0 && onsets.size() < 2; t += 0.005)
        if (ToneAmplitude(audio, rate, t, t + 0.02, 880) > 0.25) {
            onsets.push_back(t);
            t += 0.5;
        }
    ASSERT_EQ(onsets.size(), 2u) << "no countdown heard";
    EXPECT_NEAR(onsets[1] - onsets[0], 1.0, 0.1);
    EXPECT_LT(onsets[0] - t0, 1.6);
    // The start phrase was said (20 seconds: more than 15).
    EXPECT_GT(RmsSeconds(audio, rate, t0 + 0.1, onsets[0] - 0.05), 0.01);
}

TEST_F(Launch, KilledCopyBlocksNothing) {
    StartFirst();
    kill(first_, SIGKILL);
    waitpid(first_, nullptr, 0);
    first_ = -1;
    ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 0).size(), 0u);
    // The next launch runs as the first copy, not handing over to the dead one.
    first_ = Start();
    EXPECT_EQ(display_->WaitForWindows("^Zolvane$", 1, 10).size(), 1u) << "no window";
    Sleep(0.5);
    EXPECT_FALSE(ProcessExited(first_));
    // And it serves later launches itself.
    EXPECT_EQ(Later(), 0);
}

}  // namespace
