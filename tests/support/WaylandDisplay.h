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

// A headless sway, as a compositor that offers the activation protocol (xdg-activation): in
// a runtime folder of its own, without an X server. sway will not run as root: when the
// tests do, it and the programs on it run as nobody. Stopped by the destructor.
class SwayDisplay {
public:
    // Null (with a reason in 'error') when sway cannot be started in 'folder'.
    static std::unique_ptr<SwayDisplay> Start(const std::string& folder,
                                              std::string* error = nullptr);
    ~SwayDisplay();
    SwayDisplay(const SwayDisplay&) = delete;
    SwayDisplay& operator=(const SwayDisplay&) = delete;

    // What a program on it is started with: its user, then the environment.
    static std::vector<std::string> RunAs();
    std::vector<std::string> Environment() const;
    // Runs swaymsg with 'arguments' and returns its output.
    std::string Message(const std::string& arguments) const;
    // Starts watching window events; WindowEvent then waits for the next one of 'change'
    // ("new", "focus", "urgent") and returns its line, empty when none comes in time.
    void WatchWindows();
    std::string WindowEvent(const std::string& change, double seconds = 5);

private:
    SwayDisplay() = default;
    std::string runtime_, socket_, ipc_;
    pid_t sway_ = -1, watch_ = -1;
    int log_ = -1, events_ = -1;
    std::string logBuffer_, eventBuffer_;
};
