// Launching the program again while it runs, as a desktop does: the later launch hands its
// command line to the running copy and ends, leaving one window, one tray icon, one owner of
// the volume; a copy that was killed leaves nothing that blocks the next start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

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

    pid_t Start(const std::vector<std::string>& args = {},
                const std::vector<std::string>& moreEnv = {}) {
        std::vector<std::string> argv = {dir_ + "/bin/zolvane"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {
            "DISPLAY=" + display_->Name(), "PULSE_SERVER=" + pulse_->Server(),
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb",
            // No session bus: none would be started for the display and left behind.
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        return SpawnProcess(argv, env);
    }
    // Starts the first copy and waits for its window and its tray icon.
    void StartFirst() {
        first_ = Start();
        ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 1, 10).size(), 1u) << "no window";
        ASSERT_TRUE(display_->WaitUntil([&] { return TrayWidth() > kEmptyPanelWidth; }, 5))
            << "no tray icon";
    }
    // A later launch: its exit status once it has ended (-1 when it did not end).
    int Later(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
        pid_t later = Start(args, env);
        int status = 0;
        if (WaitForExit(later, 5, &status)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        StopProcess(later);
        return -1;
    }
    // The tray host's panel grows by one icon's width for each icon it holds; empty, it is
    // 2 pixels wide.
    static constexpr int kEmptyPanelWidth = 2;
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
    ASSERT_TRUE(display_->OpenMenu(window, "alt+f")) << "no menu";
    ASSERT_TRUE(display_->ChooseInMenu("t"));
    ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 0).size(), 0u) << "did not go to the tray";

    EXPECT_EQ(Later(), 0);
    // The later copy has ended: no window of its own can come any more.
    EXPECT_EQ(display_->WaitForWindows("^Zolvane$", 1).size(), 1u) << "not shown again";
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
    // short 880 Hz tick each, with the start phrase spoken over them.
    const double t0 = std::chrono::duration<double>(launched - recordStart).count();
    std::vector<double> onsets;
    for (double from = t0 + 0.5; onsets.size() < 2; from = onsets.back() + 0.5) {
        const double onset = ToneOnset(audio, rate, from, t0 + 3.0, 880);
        if (onset < 0) break;
        onsets.push_back(onset);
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
    // Up to its tray icon: a copy that handed over would have ended before.
    EXPECT_TRUE(display_->WaitUntil([&] { return TrayWidth() > kEmptyPanelWidth; }, 5))
        << "no tray icon";
    EXPECT_FALSE(ProcessExited(first_));
    // And it serves later launches itself.
    EXPECT_EQ(Later(), 0);
}

// What the root window hears: client messages to the window manager and the launchers.
class RootListener {
public:
    explicit RootListener(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~RootListener() { xcb_disconnect(c_); }
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    // The next client message, within `seconds`; false when none came.
    bool Next(xcb_client_message_event_t* out, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const bool message = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
                if (message) *out = *reinterpret_cast<xcb_client_message_event_t*>(e);
                free(e);
                if (message) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd wait = {xcb_get_file_descriptor(c_), POLLIN, 0};
            if (poll(&wait, 1, int(left.count())) <= 0) return false;
        }
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// A launch the desktop announced (startup notification) hands its startup id over: the
// running copy marks its window with it, asks for the raise at the launch's own user time
// (which focus-stealing prevention weighs) and tells the launcher that the start is done.
TEST_F(Launch, SecondLaunchRaisesAtItsLaunchersTime) {
    StartFirst();
    const std::string window = display_->VisibleWindows("^Zolvane$")[0];
    RootListener root(display_->Name());
    const xcb_atom_t active = root.Atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t begin = root.Atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = root.Atom("_NET_STARTUP_INFO");
    const std::string id = "menu-launch-7_TIME4242";
    EXPECT_EQ(Later({}, {"DESKTOP_STARTUP_ID=" + id}), 0);

    uint32_t raisedAt = 0;
    std::string startup;  // the startup message put together
    bool startupEnded = false;
    xcb_client_message_event_t m;
    while ((!raisedAt || !startupEnded) && root.Next(&m, 5)) {
        if (m.type == active && std::to_string(m.window) == window) raisedAt = m.data.data32[1];
        if (m.type == begin) startup.clear();
        if (m.type == begin || m.type == more) {
            const char* data = reinterpret_cast<const char*>(m.data.data8);
            const size_t n = strnlen(data, 20);
            startup.append(data, n);
            startupEnded = n < 20;
        }
    }
    EXPECT_EQ(raisedAt, 4242u) << "no raise at the launch's time";
    EXPECT_EQ(startup, "remove: ID=" + id);
    EXPECT_NE(display_->X("xprop -id " + window + " _NET_STARTUP_ID").find('"' + id + '"'),
              std::string::npos);
}

}  // namespace
