#pragma once
// A virtual X display for tests that run the whole program: Xvfb on a free display number
// (it picks one and reports it), optionally with a tray host. Both are stopped by the
// destructor. Its waits look again at each change of a top-level window the display reports,
// not by polling.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/XWatch.h"

class VirtualDisplay {
public:
    // Null (with a reason in 'error') when Xvfb, or trayer when asked for, cannot be started.
    static std::unique_ptr<VirtualDisplay> Start(bool withTray, std::string* error = nullptr);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Ends the display server: its clients lose their connection.
    void Stop();
    // Waits up to 'seconds' for a mapped window whose title matches; its id, or empty.
    std::string AwaitWindow(const std::string& titlePattern, double seconds) const;

    // ":N"
    const std::string& Name() const { return name_; }
    // Runs a shell command on this display and returns its standard output.
    std::string X(const std::string& command) const;
    // The ids of the mapped windows whose title matches the regular expression.
    std::vector<std::string> VisibleWindows(const std::string& titlePattern) const;
    // Waits up to 'seconds' until as many windows match as wanted; returns their ids.
    std::vector<std::string> WaitForWindows(const std::string& titlePattern, size_t count,
                                            double seconds = 5) const;
    // Waits up to 'seconds' until 'done' holds, looking again at each change of a top-level
    // window (mapped, unmapped, moved, resized: a tray host's panel grows with each icon).
    bool WaitUntil(const std::function<bool()>& done, double seconds) const;
    // Presses 'keys' (xdotool key) in 'window', focused first, and waits up to 'seconds'
    // for a popup menu to open.
    bool OpenMenu(const std::string& window, const std::string& keys, double seconds = 5) const;
    // Presses 'keys' in the open menu and waits until it has closed: its item has been chosen.
    bool ChooseInMenu(const std::string& keys, double seconds = 5) const;

private:
    VirtualDisplay() = default;
    std::string name_;
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    std::unique_ptr<XWatch> watch_;
    mutable xcb_window_t menu_ = 0;  // the menu OpenMenu saw open
};
