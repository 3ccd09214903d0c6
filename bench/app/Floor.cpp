// The floor the whole-program figures are compared with: a bare Qt window of the program's
// size whose one label changes once a second, and nothing else. SIGUSR1 hides or shows it
// (as the tray does for the program); SIGTERM ends it.
//
// usage: app_floor width height left top
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto arg = [&](int i, int otherwise) {
        return argc > i ? std::atoi(argv[i]) : otherwise;
    };
    const int width = arg(1, 352), height = arg(2, 320);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.resize(width, height);
    window.move(arg(3, 100), arg(4, 200));
    auto* label = new QLabel(&window);
    label->setGeometry(8, 8, width - 16, 20);
    const auto tick = [label] { label->setText(QTime::currentTime().toString("hh:mm:ss")); };
    tick();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start(1000);

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&window] {
        char byte = 0;
        if (read(signalPipe[0], &byte, 1) != 1) return;
        if (byte == SIGUSR1)
            window.setVisible(!window.isVisible());
        else
            QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    window.show();
    return app.exec();
}
