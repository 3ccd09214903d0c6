#include "tests/support/WaylandDisplay.h"

#include <unistd.h>

#include <atomic>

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
        if (!AwaitLine(d->log_, buffer, "", 10, &line)) return fail("weston did not start");
        for (;;) {
            const size_t at = line.find("xserver listening on display ");
            if (at != std::string::npos) {
                d->x11_ = line.substr(at + 29);
                break;
            }
            if (!AwaitLine(d->log_, buffer, "", 10, &line)) return fail("no X server");
        }
    }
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
