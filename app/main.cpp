#include <QApplication>
#include <memory>

#include "app/Termination.h"
#include "app/Unit1.h"
#include "platform/shell/Application.h"

int main(int argc, char** argv) {
    // Placing, raising and keeping the window off the taskbar needs X11 (XWayland on Wayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Drawing through shared memory makes the X server answer every flush with an event,
    // which wakes the program once more for each repaint; the window is small enough to
    // send as it is.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // Before the first start-up step changes the master volume.
    Termination::EndOnSignals();
    Application::SetTitle(QStringLiteral("Zolvane"));
    // The tray icon keeps the program alive while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    auto form = std::make_unique<TForm1>();
    int result = 0;
    if (!Application::Terminated()) {
        form->show();
        result = app.exec();
    }
    form.reset();
    return result;
}
