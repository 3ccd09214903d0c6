#include "tests/support/VirtualDisplay.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/Processes.h"

namespace {
void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::Start(bool withTray, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    for (const char* tool : {"Xvfb", "xdotool"})
        if (RunShell(std::string("command -v ") + tool).empty())
            return fail(std::string(tool) + " missing");
    if (withTray && RunShell("command -v trayer").empty()) return fail("trayer missing");
    std::unique_ptr<VirtualDisplay> d(new VirtualDisplay);
    // Xvfb picks a free number and writes it once it accepts clients.
    int fds[2];
    if (pipe(fds) != 0) return fail("pipe failed");
    d->xvfb_ = SpawnProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "1024x768x24", "-nolisten", "tcp"},
                            {}, {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (poll(&p, 1, 5000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start");
    d->name_ = ":" + number;
    if (withTray) {
        d->tray_ =
            SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                          "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
                         {"DISPLAY=" + d->name_});
        for (int i = 0; i < 200 && d->X("xdotool search --name '^panel$'").empty(); ++i)
            Sleep(0.05);
        if (d->X("xdotool search --name '^panel$'").empty()) return fail("no tray host");
    }
    return d;
}

VirtualDisplay::~VirtualDisplay() { Stop(); }

void VirtualDisplay::Stop() {
    StopProcess(tray_);
    StopProcess(xvfb_);
}

std::string VirtualDisplay::AwaitWindow(const std::string& titlePattern, double seconds) const {
    std::istringstream ids(X("timeout " + std::to_string(seconds) +
                             " xdotool search --sync --onlyvisible --name '" + titlePattern + "'"));
    std::string id;
    ids >> id;
    return id;
}

std::string VirtualDisplay::X(const std::string& command) const {
    return RunShell("DISPLAY=" + name_ + " " + command);
}

std::vector<std::string> VirtualDisplay::VisibleWindows(const std::string& titlePattern) const {
    std::istringstream ids(X("xdotool search --onlyvisible --name '" + titlePattern + "'"));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
}

std::vector<std::string> VirtualDisplay::WaitForWindows(const std::string& titlePattern,
                                                        size_t count, double seconds) const {
    std::vector<std::string> ids;
    for (double waited = 0; waited < seconds; waited += 0.05) {
        ids = VisibleWindows(titlePattern);
        if (ids.size() == count) break;
        Sleep(0.05);
    }
    return ids;
}
