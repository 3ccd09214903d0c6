#include "app/Termination.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cstdlib>

#include "platform/shell/Application.h"

namespace Termination {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
std::atomic<int> endAtOnce{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Wakes the main thread; inside a step that ends at once, ends the program instead, by the
// signal's own default action once this handler returns (it is blocked until then).
void OnSignal(int signal) {
    const int saved = errno;
    if (endAtOnce.load(std::memory_order_relaxed) > 0) {
        ::signal(signal, SIG_DFL);
        raise(signal);
    } else {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

std::function<void()>& ExitSteps() {
    static auto* steps = new std::function<void()>;  // never destroyed: exit() may still need it
    return *steps;
}

void RunExitSteps() {
    std::function<void()> steps = std::move(ExitSteps());
    ExitSteps() = nullptr;
    if (steps) steps();
}

}  // namespace

void SurviveLostPeers() {
    struct sigaction action = {};
    // A handler that does nothing rather than SIG_IGN: a handler is put back to the default
    // at exec, an ignored signal would stay ignored in every program started from here.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

void EndOnSignals() {
    SurviveLostPeers();
    if (signalPipe[0] >= 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        Application::Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

EndAtOnce::EndAtOnce() { endAtOnce.fetch_add(1); }
EndAtOnce::~EndAtOnce() { endAtOnce.fetch_sub(1); }

void OnExit(std::function<void()> steps) {
    static bool registered = false;
    if (!registered && steps) registered = std::atexit(RunExitSteps) == 0;
    ExitSteps() = std::move(steps);
}

}  // namespace Termination
