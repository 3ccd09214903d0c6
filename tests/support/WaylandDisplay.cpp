/*
 * Runs headless Wayland compositors for tests, weston in WaylandDisplay and sway in SwayDisplay.
 * Each Start launches the compositor with its output on a pipe and reads that log until it shows
 * that clients can connect; Environment then gives the variables a client needs to reach it.
 * SwayDisplay also sends commands through swaymsg, and WatchWindows has to run before WindowEvent,
 * which reads the events of that subscription.
 */
#include "tests/support/WaylandDisplay.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Processes.h"

std::unique_ptr<WaylandDisplay> WaylandDisplay::Start(const std::string& runtimeFolder, bool withX,
                                                      std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    if (RunShell("command -v weston").empty()) return fail("weston missing");
    if (withX && RunShell("command -v Xwayland").empty()) return fail("Xwayland missing");
    static std::atomic<int> count{0};
    std::unique_ptr<WaylandDisplay> d(new WaylandDisplay);
    d->runtime_ = runtimeFolder;
    // The process id and a counter keep the sockets of parallel test runs and of several displays
    // in one process apart, as in zolvane-test-4321-1 and zolvane-test-4321-2.
    d->socket_ = "zolvane-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    std::vector<std::string> argv{"weston", "--backend=headless-backend.so",
                                  "--socket=" + d->socket_, "--idle-time=0"};
    if (withX) argv.push_back("--xwayland");
    d->weston_ = SpawnPiped(argv, {"XDG_RUNTIME_DIR=" + runtimeFolder}, nullptr, &d->log_, true);
    if (d->weston_ < 0) return fail("weston did not start");
    // Its log says when it takes clients: the shell is launched last, after the X server
    // listens.
    std::string buffer, line;
    if (withX) {
        // An empty prefix matches any line, so this takes the log one line at a time, with up to
        // 10 seconds for each line rather than for the whole start.
        if (!AwaitLine(d->log_, buffer, "", 10, &line)) return fail("weston did not start");
        for (;;) {
            const size_t at = line.find("xserver listening on display ");
            if (at != std::string::npos) {
                // The phrase searched for is 29 characters long, so what remains is the display
                // name, such as ":1".
                d->x11_ = line.substr(at + 29);
                break;
            }
            if (!AwaitLine(d->log_, buffer, "", 10, &line)) return fail("no X server");
        }
    }
    // Without X, line is still empty here, so the first pass reads a line before anything can
    // match.
    for (;;) {
        if (line.find("weston-desktop-shell'") != std::string::npos) break;
        if (!AwaitLine(d->log_, buffer, "", 10, &line)) return fail("weston did not start");
    }
    return d;
}

WaylandDisplay::~WaylandDisplay() {
    StopProcess(weston_);
    if (log_ >= 0) close(log_);
}

std::vector<std::string> WaylandDisplay::Environment() const {
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_};
    if (!x11_.empty()) env.push_back("DISPLAY=" + x11_);
    return env;
}

std::vector<std::string> SwayDisplay::RunAs() {
    // Run as root, the sway tools are started through setpriv as nobody; for other users the
    // prefix is empty and the command runs unchanged.
    if (geteuid() != 0) return {};
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

std::unique_ptr<SwayDisplay> SwayDisplay::Start(const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    for (const char* tool : {"sway", "swaymsg"})
        if (RunShell(std::string("command -v ") + tool).empty())
            return fail(std::string(tool) + " missing");
    std::unique_ptr<SwayDisplay> d(new SwayDisplay);
    d->runtime_ = folder + "/sway-runtime";
    std::error_code ec;
    fs::create_directories(d->runtime_, ec);
    fs::permissions(d->runtime_, fs::perms::owner_all, ec);
    // The folder is open to its owner alone, so as root it must be given to the user that RunAs
    // switches to, or sway could not use it.
    if (geteuid() == 0 && chown(d->runtime_.c_str(), 65534, 65534) != 0)
        return fail("cannot hand the runtime folder to nobody");
    // It says where it listens once its configuration runs.
    std::ofstream(folder + "/sway.conf") << "xwayland disable\n"
                                            "output HEADLESS-1 resolution 1024x768\n"
                                            "exec echo sway-ready $WAYLAND_DISPLAY $SWAYSOCK\n";
    std::vector<std::string> argv = RunAs();
    argv.insert(argv.end(), {"sway", "-c", folder + "/sway.conf"});
    d->sway_ = SpawnPiped(
        argv,
        {"XDG_RUNTIME_DIR=" + d->runtime_, "WAYLAND_DISPLAY=", "DISPLAY=", "WLR_BACKENDS=headless",
         "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
        nullptr, &d->log_);
    // AwaitLine skips the log lines before the ready line and returns the two words after the
    // prefix: the Wayland socket name, then the path of the IPC socket.
    std::string line;
    if (d->sway_ < 0 || !AwaitLine(d->log_, d->logBuffer_, "sway-ready ", 10, &line))
        return fail("sway did not start");
    std::istringstream words(line);
    words >> d->socket_ >> d->ipc_;
    // If sway leaves $SWAYSOCK empty, the second word is absent and Start fails here, as swaymsg
    // would have no socket to talk to.
    if (d->ipc_.empty()) return fail("sway named no socket");
    return d;
}

SwayDisplay::~SwayDisplay() {
    // The subscriber is stopped before the compositor it is connected to, and the pipes are closed
    // once both writers have ended.
    StopProcess(watch_);
    StopProcess(sway_);
    if (events_ >= 0) close(events_);
    if (log_ >= 0) close(log_);
}

std::vector<std::string> SwayDisplay::Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "SWAYSOCK=" + ipc_};
}

std::string SwayDisplay::Message(const std::string& arguments) const {
    std::string runAs;
    // Each word gets a trailing space, so the prefix joins directly to swaymsg and adds nothing
    // when RunAs is empty. The arguments are read by the shell, so callers must quote them for it.
    for (const std::string& word : RunAs()) runAs += word + " ";
    return RunShell("SWAYSOCK=" + ipc_ + " " + runAs + "swaymsg " + arguments);
}

void SwayDisplay::WatchWindows() {
    std::vector<std::string> argv = RunAs();
    argv.insert(argv.end(), {"swaymsg", "-r", "-m", "-t", "subscribe", "[\"window\"]"});
    // Events gather in this pipe from now on, so the call belongs before the action whose window
    // event is awaited.
    watch_ = SpawnPiped(argv, {"SWAYSOCK=" + ipc_}, nullptr, &events_);
}

std::string SwayDisplay::WindowEvent(const std::string& change, double seconds) {
    std::string rest;
    // The match relies on the exact spacing at the start of swaymsg's raw output. For "new" it
    // looks for { "change": "new" and returns the rest of that line. Events of other kinds that
    // come before it are dropped, while later ones stay in eventBuffer_ for the next call.
    if (!AwaitLine(events_, eventBuffer_, "{ \"change\": \"" + change + "\"", seconds, &rest))
        return {};
    return rest;
}
