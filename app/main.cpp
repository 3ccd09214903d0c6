#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include "app/Unit1.h"
#include "platform/shell/Application.h"
#include "platform/shell/WinUser.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

// A session that ends (SIGTERM) or a Ctrl+C closes the window as the menu would, so that the
// settings are stored and the master volume is given back.
void CloseOnTerminate(QWidget* window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        [[maybe_unused]] ssize_t n = read(signalPipe[0], &byte, 1);
        window->close();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Placing, raising and keeping the window off the taskbar needs X11 (XWayland on Wayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Drawing through shared memory makes the X server answer every flush with an event,
    // which wakes the program once more for each repaint; the window is small enough to
    // send as it is.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    Application::SetTitle(QStringLiteral("Zolvane"));
    // The tray icon keeps the program alive while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    auto form = std::make_unique<TForm1>();
    SetWindowLongA(form.get(), GWL_EXSTYLE, WS_EX_TOOLWINDOW);  // no taskbar button
    CloseOnTerminate(form.get());
    form->show();
    const int result = app.exec();
    form.reset();
    return result;
}
