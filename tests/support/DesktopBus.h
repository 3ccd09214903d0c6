#pragma once
// A private session bus for tests (dbus-daemon on a socket in a folder of the test's own),
// and the tests' own tray watcher and notification server on it (desktop_bus_helper), spoken
// to line by line. Both are stopped by their destructors.

#include <sys/types.h>

#include <memory>
#include <string>

class PrivateBus {
public:
    // Null (with a reason in 'error') when dbus-daemon cannot be started in 'folder'. A
    // session bus lets in its own user alone; 'everyone' lets every user in, as a bus
    // configured wider than that would.
    static std::unique_ptr<PrivateBus> Start(const std::string& folder,
                                             std::string* error = nullptr, bool everyone = false);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // "DBUS_SESSION_BUS_ADDRESS=unix:path=..."
    std::string Environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
    const std::string& Address() const { return address_; }

private:
    PrivateBus() = default;
    std::string address_;
    pid_t daemon_ = -1;
};

class BusHelper {
public:
    // Starts the helper with 'roles' ("--watcher", "--notifications") on the bus; null when it
    // does not say it is ready within a few seconds.
    static std::unique_ptr<BusHelper> Start(const PrivateBus& bus, const std::string& roles,
                                            std::string* error = nullptr);
    ~BusHelper();
    BusHelper(const BusHelper&) = delete;
    BusHelper& operator=(const BusHelper&) = delete;

    void Send(const std::string& command);
    // Waits up to 'seconds' for the next line that starts with 'prefix' (the lines before it
    // are passed over); 'rest' gets what follows the prefix.
    bool WaitFor(const std::string& prefix, std::string* rest = nullptr, double seconds = 5);

private:
    BusHelper() = default;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};
