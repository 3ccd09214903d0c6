#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    // Placing, raising and keeping the window off the taskbar needs X11 (XWayland on Wayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zolvane");
    QWidget window;
    window.setWindowTitle("Zolvane");
    window.resize(360, 355);
    window.show();
    return app.exec();
}
