#pragma once
// A headless Wayland compositor for tests (weston with its headless backend) in a runtime
// folder of its own, optionally with its X server for X programs (XWayland). Stopped by the
// destructor.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class WaylandDisplay {
public:
    // Null (with a reason in 'error') when weston (or its X server) cannot be started.
    // 'runtimeFolder' becomes its XDG_RUNTIME_DIR, and its programs' too.
    static std::unique_ptr<WaylandDisplay> Start(const std::string& runtimeFolder, bool withX,
                                                 std::string* error = nullptr);
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    // The environment a program on it gets: XDG_RUNTIME_DIR, WAYLAND_DISPLAY and, with the
    // X server, DISPLAY.
    std::vector<std::string> Environment() const;
    // ":N" with the X server, else empty.
    const std::string& X11Display() const { return x11_; }

private:
    WaylandDisplay() = default;
    std::string runtime_;
    std::string socket_;
    std::string x11_;
    pid_t weston_ = -1;
    int log_ = -1;
};
