// The program on the desktops users have beyond a plain X11 tray: a tray that takes its icon
// over the session bus and comes and goes, the end of a countdown shown as a desktop
// notification, and Wayland without an X server. The tray watcher and the notification
// server are the tests' own (desktop_bus_helper) on a private session bus; Wayland is a
// headless weston.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DesktopBus.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaylandDisplay.h"
#include "tests/support/XWatch.h"

namespace fs = std::filesystem;

namespace {

const std::string kTip = "Zolvane 左(見える)-右（隠れる）click ";
const std::string kEndText = "終了しました。お疲れさまでした。";

// Map and unmap events of one X window, as they happen (xev on its structure events).
class WindowEvents {
public:
    WindowEvents(const std::string& display, const std::string& window) {
        pid_ = SpawnPiped({"xev", "-id", window, "-event", "structure", "-event", "property"},
                          {"DISPLAY=" + display}, nullptr, &out_);
        // Listening once it reports a change of a property of the test's own.
        for (int i = 0; i < 25 && !ready_; ++i) {
            RunShell("DISPLAY=" + display + " xprop -id " + window +
                     " -f _ZOLVANE_TEST 8s -set _ZOLVANE_TEST " + std::to_string(i));
            ready_ = AwaitLine(out_, buffer_, "PropertyNotify event", 0.2);
        }
    }
    ~WindowEvents() {
        StopProcess(pid_);
        if (out_ >= 0) close(out_);
    }
    bool Shown(double seconds = 5) { return AwaitLine(out_, buffer_, "MapNotify event", seconds); }
    bool Hidden(double seconds = 5) {
        return AwaitLine(out_, buffer_, "UnmapNotify event", seconds);
    }
    bool Resized(double seconds = 5) {
        return AwaitLine(out_, buffer_, "ConfigureNotify event", seconds);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ready_ = false;
};

class DesktopSession : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "xev"})
            if (RunShell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-desktop");
        ASSERT_FALSE(dir_.empty()) << "no program folder";
        std::string error;
        bus_ = PrivateBus::Start(dir_, &error);
        ASSERT_NE(bus_, nullptr) << error;
    }
    void TearDown() override {
        StopProcess(program_);
        host_.reset();
        wayland_.reset();
        display_.reset();
        bus_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void StartX(bool withTray = false) {
        std::string error;
        display_ = VirtualDisplay::Start(withTray, &error);
        ASSERT_NE(display_, nullptr) << error;
    }
    std::unique_ptr<BusHelper> StartHost(const std::string& roles = "--watcher --notifications") {
        std::string error;
        auto helper = BusHelper::Start(*bus_, roles, &error);
        EXPECT_NE(helper, nullptr) << error;
        return helper;
    }
    // The program with no Qt platform chosen, on the displays 'env' names; no sound server.
    void StartProgram(std::vector<std::string> env, const std::vector<std::string>& args = {}) {
        env.insert(env.end(), {bus_->Environment(), "QT_QPA_PLATFORM=",
                               "PULSE_SERVER=unix:" + dir_ + "/no-sound-server"});
        std::vector<std::string> argv{dir_ + "/bin/zolvane"};
        argv.insert(argv.end(), args.begin(), args.end());
        program_ = SpawnPiped(argv, env, nullptr, &output_, true);
    }
    std::vector<std::string> OnX() {
        return {"DISPLAY=" + display_->Name(),
                "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + dir_ + "/runtime"};
    }
    std::string Window() {
        const std::vector<std::string> ids = display_->WaitForWindows("^Zolvane$", 1, 10);
        return ids.size() == 1 ? ids[0] : std::string();
    }
    // Ends the program with SIGTERM; its exit status, or -1 when it does not end cleanly.
    int Terminate() {
        kill(program_, SIGTERM);
        return AwaitExit();
    }
    int AwaitExit() {
        // Its output closes as it ends; what it wrote is kept.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{output_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) return -1;
            char chunk[4096];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) break;
            outputText_.append(chunk, size_t(n));
        }
        int status = 0;
        if (waitpid(program_, &status, 0) != program_) return -1;
        program_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Ini() {
        std::ifstream in(dir_ + "/bin/zolvane.Ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // "item <title>|<tip>|<images>|<menu>" once the program's icon has registered.
    std::string AwaitItem(BusHelper& host) {
        std::string item;
        EXPECT_TRUE(host.WaitFor("item ", &item, 10)) << "no icon registered with the watcher";
        return item;
    }
    bool Ask(BusHelper& host, const std::string& command, const std::string& answer) {
        host.Send(command);
        return host.WaitFor(answer);
    }

    std::string dir_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<BusHelper> host_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<WaylandDisplay> wayland_;
    pid_t program_ = -1;
    int output_ = -1;
    std::string outputText_;
};

// A host that is there from the start: its clicks show and hide the window, the middle click
// and the menu hide it where the host keeps the right click, and 終了 ends the program.
TEST_F(DesktopSession, StatusNotifierIconShowsHidesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartX());
    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    StartProgram(OnX());
    const std::string window = Window();
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    EXPECT_EQ(AwaitItem(*host_), "Zolvane|" + kTip + "|5|/MenuBar");
    std::string menu;
    host_->Send("menu");
    ASSERT_TRUE(host_->WaitFor("menu ", &menu));
    EXPECT_EQ(menu, "表示|隠す|終了");

    WindowEvents events(display_->Name(), window);
    struct Step {
        const char* command;
        bool shows;
    };
    for (const Step& step :
         {Step{"context", false}, Step{"activate", true}, Step{"secondary", false},
          Step{"click 表示", true}, Step{"click 隠す", false}}) {
        host_->Send(step.command);
        EXPECT_TRUE(step.shows ? events.Shown() : events.Hidden()) << step.command;
    }
    host_->Send("click 終了");
    EXPECT_EQ(AwaitExit(), 0);
}

// No host at start-up; one that comes later gets the icon and takes the window in; when it
// goes, the hidden window comes back with a taskbar entry; when it comes again, the icon
// is registered again.
TEST_F(DesktopSession, StatusNotifierHostThatComesAndGoesIsFollowed) {
    ASSERT_NO_FATAL_FAILURE(StartX());
    StartProgram(OnX());
    const std::string window = Window();
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    const auto skipsTaskbar = [&] {
        return display_->X("xprop -id " + window + " _NET_WM_STATE")
                   .find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    };
    EXPECT_FALSE(skipsTaskbar());

    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    AwaitItem(*host_);
    WindowEvents events(display_->Name(), window);
    host_->Send("context");
    ASSERT_TRUE(events.Hidden()) << "a right click did not put it in the tray";

    host_.reset();  // the tray ends while the window is in it
    EXPECT_TRUE(events.Shown()) << "still hidden after the tray host ended";
    EXPECT_FALSE(skipsTaskbar());

    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    AwaitItem(*host_);
    EXPECT_TRUE(events.Hidden()) << "a window put away did not go back into the tray";
    host_->Send("activate");
    EXPECT_TRUE(events.Shown());
    EXPECT_TRUE(skipsTaskbar());
    EXPECT_EQ(Terminate(), 0);
}

// A window out of sight at the end: the end is told as a notification with the end phrase's
// text and the program's icon, whose action shows the window.
TEST_F(DesktopSession, EndOfAHiddenCountdownIsNotifiedAndItsActionShowsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(StartX());
    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    StartProgram(OnX(), {"--start", "00:00:05"});
    const std::string window = Window();
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    AwaitItem(*host_);
    WindowEvents events(display_->Name(), window);
    host_->Send("context");
    ASSERT_TRUE(events.Hidden());
    std::string notice;
    ASSERT_TRUE(host_->WaitFor("notify ", &notice, 8)) << "no notification at the end";
    EXPECT_EQ(notice,
              "Zolvane|io.github.zolvane.Zolvane|Zolvane|" + kEndText + "|default,表示|64x64");
    host_->Send("action 1");
    EXPECT_TRUE(events.Shown()) << "the notification's action did not show the window";
    EXPECT_EQ(Terminate(), 0);
}

// Wayland with no X server: the program runs (its icon on the bus, the end notified, as its
// window cannot be raised there), ends cleanly, complains of nothing Wayland does not let it
// do, and keeps the stored place it cannot read.
TEST_F(DesktopSession, NativeWaylandRunsNotifiesAndKeepsTheStoredPlace) {
    std::string error;
    wayland_ = WaylandDisplay::Start(dir_ + "/runtime", false, &error);
    if (!wayland_) GTEST_SKIP() << error;
    std::ofstream(dir_ + "/bin/zolvane.Ini") << "[Window]\nLeft=123\nTop=45\n";
    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    std::vector<std::string> env = wayland_->Environment();
    env.push_back("DISPLAY=");
    StartProgram(env, {"--start", "00:00:06"});
    EXPECT_EQ(AwaitItem(*host_), "Zolvane|" + kTip + "|5|/MenuBar");
    std::string notice;
    ASSERT_TRUE(host_->WaitFor("notify ", &notice, 10)) << "no notification at the end";
    EXPECT_EQ(notice,
              "Zolvane|io.github.zolvane.Zolvane|Zolvane|" + kEndText + "|default,表示|64x64");
    EXPECT_EQ(Terminate(), 0);
    EXPECT_NE(Ini().find("Left=123\nTop=45\n"), std::string::npos) << Ini();
    EXPECT_EQ(outputText_, "") << "the program complained";
}

}  // namespace

namespace {

// Weston's X server (XWayland): the program takes X11 there; five seconds before the end
// the window put away in the tray is shown again, and as the compositor does not make it the
// active window, the end is notified.
TEST_F(DesktopSession, XWaylandShowsTheWindowAndMakesTheEndVisible) {
    std::string error;
    wayland_ = WaylandDisplay::Start(dir_ + "/runtime", true, &error);
    if (!wayland_) GTEST_SKIP() << error;
    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    StartProgram(wayland_->Environment(), {"--start", "00:00:10"});
    AwaitItem(*host_);
    const std::string x = "DISPLAY=" + wayland_->X11Display() + " ";
    std::string window;
    XWatch watch(wayland_->X11Display());
    watch.WaitUntil(
        [&] {
            return !(window = RunShell(x + "xdotool search --onlyvisible --name '^Zolvane$'"))
                        .empty();
        },
        5);
    ASSERT_FALSE(window.empty()) << "no X11 window on XWayland";
    window = window.substr(0, window.find('\n'));
    WindowEvents events(wayland_->X11Display(), window);
    host_->Send("context");
    ASSERT_TRUE(events.Hidden());
    EXPECT_TRUE(events.Shown(8)) << "not shown five seconds before the end";
    // Weston's window manager for X leaves no window active (_NET_ACTIVE_WINDOW is empty) and
    // does not show urgency: the end has to come as a notification.
    std::string notice;
    ASSERT_TRUE(host_->WaitFor("notify ", &notice, 8)) << "no notification at the end";
    EXPECT_EQ(notice,
              "Zolvane|io.github.zolvane.Zolvane|Zolvane|" + kEndText + "|default,表示|64x64");
    EXPECT_EQ(Terminate(), 0);
}

}  // namespace

namespace {

// A compositor that offers the activation protocol (sway): five seconds before the end, the
// window on a workspace out of sight asks with an activation token of its own, and the
// compositor marks it as wanting attention.
TEST_F(DesktopSession, WaylandActivationTokenMarksTheWindowUrgent) {
    // The program folder readable by the user sway runs as.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    RunShell("chmod -R a+rX " + dir_ + "/bin");
    std::string error;
    auto sway = SwayDisplay::Start(dir_, &error);
    if (!sway) GTEST_SKIP() << error;
    sway->WatchWindows();
    std::vector<std::string> argv = SwayDisplay::RunAs();
    argv.insert(argv.end(), {dir_ + "/bin/zolvane", "--start", "00:00:09"});
    std::vector<std::string> env = sway->Environment();
    env.insert(env.end(), {"DISPLAY=", "QT_QPA_PLATFORM=", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                           "PULSE_SERVER=unix:" + dir_ + "/no-sound-server"});
    program_ = SpawnPiped(argv, env, nullptr, &output_, true);
    ASSERT_NE(sway->WindowEvent("focus", 10), "") << "the window did not come up";
    sway->Message("workspace 2");  // out of sight, and not active
    const std::string urgent = sway->WindowEvent("urgent", 8);
    EXPECT_NE(urgent.find("\"urgent\": true"), std::string::npos) << urgent;
    EXPECT_NE(urgent.find("\"app_id\": \"io.github.zolvane.Zolvane\""), std::string::npos)
        << urgent;
    kill(program_, SIGTERM);
    AwaitExit();
}

}  // namespace

namespace {

// An X11 tray and a StatusNotifier tray on one desktop (as on xfce4-panel), with a session
// bus from the start: the icon is in the X11 tray while no StatusNotifier host is there, moves
// to the host when one comes and back when it goes, and its clicks work in each.
TEST_F(DesktopSession, IconMovesBetweenTheX11TrayAndAStatusNotifierTray) {
    ASSERT_NO_FATAL_FAILURE(StartX(/*withTray=*/true));
    const std::string panel = display_->X("xdotool search --name '^panel$'");
    ASSERT_FALSE(panel.empty());
    const std::string panelId = panel.substr(0, panel.find('\n'));
    WindowEvents panelEvents(display_->Name(), panelId);
    StartProgram(OnX());
    const std::string window = Window();
    ASSERT_FALSE(window.empty()) << "the window did not come up";
    ASSERT_TRUE(panelEvents.Resized()) << "no icon docked in the X11 tray";
    const auto clickPanel = [&](int button) {
        const std::string g = display_->X("xdotool getwindowgeometry --shell " + panelId);
        int x = 0, y = 0, w = 0, h = 0;
        sscanf(g.c_str() + g.find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h);
        display_->X("xdotool mousemove " + std::to_string(x + w / 2) + " " +
                    std::to_string(y + h / 2) + " click " + std::to_string(button));
    };
    WindowEvents events(display_->Name(), window);
    // The tray resizes as it takes the icon in, which may be before the icon is ready for
    // clicks: a click that finds it not yet there is given again.
    const auto clickUntil = [&](int button, bool hides) {
        for (int i = 0; i < 5; ++i) {
            clickPanel(button);
            if (hides ? events.Hidden(1) : events.Shown(1)) return true;
        }
        return false;
    };
    ASSERT_TRUE(clickUntil(3, true)) << "a right click on the X11 tray's icon did not hide it";
    ASSERT_TRUE(clickUntil(1, false));

    ASSERT_TRUE((host_ = StartHost()) != nullptr);
    EXPECT_EQ(AwaitItem(*host_), "Zolvane|" + kTip + "|5|/MenuBar");
    EXPECT_TRUE(panelEvents.Resized()) << "the X11 tray kept the icon";
    host_->Send("context");
    EXPECT_TRUE(events.Hidden());
    host_->Send("activate");
    EXPECT_TRUE(events.Shown());

    host_.reset();
    ASSERT_TRUE(panelEvents.Resized()) << "the icon did not come back to the X11 tray";
    EXPECT_TRUE(clickUntil(3, true)) << "the X11 tray's icon does not answer";
    EXPECT_TRUE(clickUntil(1, false));
    EXPECT_EQ(Terminate(), 0);
}

}  // namespace
