#include <QApplication>
#include <memory>

#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/WinUser.h"

int main(int argc, char** argv) {
    // Placing, raising and keeping the window off the taskbar needs X11 (XWayland on Wayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Application::SetTitle(QStringLiteral("Zolvane"));
    // The tray icon keeps the program alive while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    auto form = std::make_unique<TForm1>();
    SetWindowLongA(form.get(), GWL_EXSTYLE, WS_EX_TOOLWINDOW);  // no taskbar button
    form->show();
    const int result = app.exec();
    form.reset();
    return result;
}
