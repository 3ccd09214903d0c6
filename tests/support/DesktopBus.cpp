/*
 * Runs a private D-Bus daemon and a helper process on it for tests, and stops each when its object
 * is destroyed. Both Start functions launch the child and hold back the object until the child has
 * printed that it is ready. On failure they return null and put the reason into error, if given.
 * The bus has to be started first, as the helper gets its environment from it. After that,
 * commands go to the helper and answers come back as lines over two pipes.
 */
#include "tests/support/DesktopBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/Processes.h"

std::unique_ptr<PrivateBus> PrivateBus::Start(const std::string& folder, std::string* error,
                                              bool everyone) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    if (RunShell("command -v dbus-daemon").empty()) return fail("dbus-daemon missing");
    std::unique_ptr<PrivateBus> bus(new PrivateBus);
    // The daemon writes its address once it accepts connections.
    int fds[2];
    if (pipe(fds) != 0) return fail("pipe failed");
    std::string config = "--session";
    if (everyone) {
        config = "--config-file=" + folder + "/everyone.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon starts and reads it.
        std::ofstream(folder + "/everyone.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
    }
    // The address option takes precedence over the listen entry in the configuration, so the
    // socket lies in the folder in both modes.
    bus->daemon_ = SpawnProcess(
        {"dbus-daemon", config, "--nofork", "--nosyslog", "--address=unix:path=" + folder + "/bus",
         "--print-address=" + std::to_string(fds[1])},
        {}, {}, fds[1]);
    // The daemon has its own copy. With this one left open, the read end would never see end of
    // file if the daemon died early.
    close(fds[1]);
    std::string buffer, address;
    const bool ready = AwaitLine(fds[0], buffer, "unix:", 5, &address);
    close(fds[0]);
    if (!ready) return fail("dbus-daemon did not start");
    // The wait yields only what follows the prefix, so the prefix is put back: "path=/x/bus"
    // becomes "unix:path=/x/bus".
    bus->address_ = "unix:" + address;
    return bus;
}

PrivateBus::~PrivateBus() { StopProcess(daemon_); }

std::unique_ptr<BusHelper> BusHelper::Start(const PrivateBus& bus, const std::string& roles,
                                            std::string* error) {
    std::vector<std::string> argv{ZOLVANE_TESTS_DIR "/desktop_bus_helper"};
    std::istringstream words(roles);
    for (std::string role; words >> role;) argv.push_back(role);
    std::unique_ptr<BusHelper> helper(new BusHelper);
    helper->pid_ = SpawnPiped(argv, {bus.Environment()}, &helper->in_, &helper->out_);
    // A failed spawn skips the wait. Either way the helper's destructor runs on return and tidies
    // up what was opened.
    if (helper->pid_ < 0 || !helper->WaitFor("ready")) {
        if (error) *error = "desktop_bus_helper did not start";
        return nullptr;
    }
    return helper;
}

BusHelper::~BusHelper() {
    // Closed before the stop, so that the helper sees the end of its input first. Descriptors that
    // were never opened are negative and skipped.
    if (in_ >= 0) close(in_);
    StopProcess(pid_);
    if (out_ >= 0) close(out_);
}

void BusHelper::Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) < 0) return;
}

bool BusHelper::WaitFor(const std::string& prefix, std::string* rest, double seconds) {
    // The buffer is a member so that text read beyond the matching line is still there for the
    // next wait.
    return AwaitLine(out_, buffered_, prefix, seconds, rest);
}
