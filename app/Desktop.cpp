#include "app/Desktop.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Desktop {

QIcon ProgramIcon() {
    // Built once: each size is decoded as it is added, a few milliseconds of start-up. Never
    // freed, so that no pixmap outlives the application at exit.
    static const QIcon* icon = [] {
        auto* built = new QIcon;
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            built->addFile(QStringLiteral(":/icons/zolvane-%1.png").arg(size));
        return built;
    }();
    return *icon;
}

bool LoadQtTranslations() {
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

QByteArray PlatformFor(const QByteArray& chosen, const QByteArray& x11Display,
                       const QByteArray& waylandDisplay) {
    if (!chosen.isEmpty()) return {};
    if (x11Display.isEmpty() && !waylandDisplay.isEmpty()) return "wayland";
    // Also without any display: Qt's X11 platform then says that it cannot open one.
    return "xcb";
}

void ChoosePlatform() {
    const QByteArray platform =
        PlatformFor(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
}

QByteArray SessionBusFor(const QByteArray& address, const QString& runtimeDir) {
    if (!address.isEmpty()) return {};
    if (!runtimeDir.isEmpty() && QFileInfo::exists(QDir(runtimeDir).filePath("bus"))) return {};
    return "disabled:";
}

void AvoidLaunchingASessionBus() {
    const QByteArray bus =
        SessionBusFor(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

void Integrate() {
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName(kAppId);
    LoadQtTranslations();
}

}  // namespace Desktop
