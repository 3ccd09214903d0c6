#pragma once
// A virtual X display for tests that run the whole program: Xvfb on a free display number
// (it picks one and reports it), optionally with a tray host. Both are stopped by the
// destructor.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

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

private:
    VirtualDisplay() = default;
    std::string name_;
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
};
