/*
 * Runs Xvfb and, on request, the trayer panel as child processes, and drives windows on that
 * display with xdotool through shell commands. Start brings up the server, then the XWatch
 * connection, then the tray, since each needs the one before. The waits re-run a condition through
 * the watch; after Stop there is no watch, and WaitUntil checks its condition just once. OpenMenu
 * records the popup in menu_, which ChooseInMenu needs.
 */
#include "tests/support/VirtualDisplay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/support/Processes.h"

std::unique_ptr<VirtualDisplay> VirtualDisplay::Start(bool withTray, std::string* error) {
    // Once d exists, returning through fail destroys it, and its destructor stops the processes
    // started so far.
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
    // The last argument keeps the pipe's writing end open in the child, under the same number that
    // -displayfd names.
    d->xvfb_ = SpawnProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "1024x768x24", "-nolisten", "tcp"},
                            {}, {}, fds[1]);
    // With our copy closed, the read below meets end of file if Xvfb exits without writing a
    // number.
    close(fds[1]);
    std::string number;
    // The number is read byte by byte up to the newline, with up to 5 seconds for each byte:
    // "99\n" gives the name ":99".
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (poll(&p, 1, 5000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start");
    d->name_ = ":" + number;
    d->watch_ = std::make_unique<XWatch>(d->name_);
    if (!d->watch_->Ok()) return fail("cannot open display " + d->name_);
    if (withTray) {
        d->tray_ =
            SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                          "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
                         {"DISPLAY=" + d->name_});
        if (!d->WaitUntil([&] { return !d->X("xdotool search --name '^panel$'").empty(); }, 10))
            return fail("no tray host");
    }
    return d;
}

VirtualDisplay::~VirtualDisplay() { Stop(); }

void VirtualDisplay::Stop() {
    // The watch closes its connection before the server goes, and the tray ends before the display
    // it draws on. StopProcess leaves each pid at -1, so the destructor can call Stop again.
    watch_.reset();
    StopProcess(tray_);
    StopProcess(xvfb_);
}

std::string VirtualDisplay::AwaitWindow(const std::string& titlePattern, double seconds) const {
    std::vector<std::string> ids;
    WaitUntil([&] { return !(ids = VisibleWindows(titlePattern)).empty(); }, seconds);
    return ids.empty() ? std::string() : ids[0];
}

bool VirtualDisplay::WaitUntil(const std::function<bool()>& done, double seconds) const {
    return watch_ ? watch_->WaitUntil(done, seconds) : done();
}

bool VirtualDisplay::OpenMenu(const std::string& window, const std::string& keys,
                              double seconds) const {
    if (!watch_) return false;
    watch_->Sync();
    // Comparing with a count taken beforehand keeps popups mapped earlier from passing for the new
    // menu.
    const unsigned before = watch_->PopupsMapped();
    menu_ = 0;
    // A window that is mapped again (as a new window takes its place in the taskbar or out
    // of it) loses the focus, and the keys go nowhere: then it is focused and pressed again,
    // within the bound.
    const auto opened = [&] { return watch_->PopupsMapped() > before; };
    // With 5 seconds this makes up to five tries, each waiting at most one second for the popup;
    // the time xdotool itself takes is not counted.
    for (double left = seconds; left > 0 && !opened(); left -= 1) {
        X("xdotool windowfocus --sync " + window);
        X("xdotool key " + keys);
        watch_->WaitUntil(opened, std::min(left, 1.0));
    }
    if (!opened()) return false;
    menu_ = watch_->LastPopup();
    return true;
}

bool VirtualDisplay::ChooseInMenu(const std::string& keys, double seconds) const {
    if (!watch_ || !menu_) return false;
    X("xdotool key " + keys);
    return watch_->WaitUntil([&] { return !watch_->PopupOpen(menu_); }, seconds);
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
    // The count must match exactly, so extra windows keep it waiting too. On a timeout the caller
    // gets the last list seen and has to check its size.
    WaitUntil([&] { return (ids = VisibleWindows(titlePattern)).size() == count; }, seconds);
    return ids;
}
