/*
 * Prepares the process for the desktop and keeps the window's title bar reachable. ChoosePlatform
 * and AvoidLaunchingASessionBus work through environment variables, so they have to run before Qt
 * starts its platform or connects to the bus. Integrate comes later, once the application object
 * exists, and sets up the icon, font and translations.
 */
#include "app/Desktop.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>
#include <algorithm>

#include "platform/shell/WinUser.h"

namespace Desktop {

QIcon ProgramIcon() {
    // Built once: each size is decoded as it is added, a few milliseconds of start-up. Never
    // freed, so that no pixmap outlives the application at exit.
    static const QIcon* icon = [] {
        auto* built = new QIcon;
        for (int size : kWindowIconSizes)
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
    // An empty result tells ChoosePlatform to leave the variable as it is. With both displays
    // present the choice is xcb; wayland is taken only when there is no X11 display.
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
    // With no address and no socket in the runtime directory, an address is filled in, as D-Bus
    // would otherwise try to launch a bus.
    return "disabled:";
}

void AvoidLaunchingASessionBus() {
    const QByteArray bus =
        SessionBusFor(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

QPoint KeepTitleBarOnScreen(QPoint wanted, int width, const QList<QRect>& screens) {
    if (screens.isEmpty()) return wanted;
    const QRect bar(wanted, QSize(width, kTitleBarHeight));
    const auto shared = [&bar](const QRect& s) {
        const QRect i = s.intersected(bar);
        return i.isEmpty() ? 0LL : qint64(i.width()) * i.height();
    };
    const auto gap = [&bar](const QRect& s) {
        // Horizontal and vertical distance added together, each 0 where the two overlap along that
        // axis.
        return std::max({0, s.left() - bar.right(), bar.left() - s.right()}) +
               std::max({0, s.top() - bar.bottom(), bar.top() - s.bottom()});
    };
    // The screen that holds most of the title bar, or the nearest one to it.
    QRect screen = screens.first();
    // Strict comparisons keep the earlier screen on a tie; the other overload lists the primary
    // one first, so it wins.
    for (const QRect& s : screens)
        if (shared(s) > shared(screen) || (shared(screen) == 0 && gap(s) < gap(screen))) screen = s;
    if (shared(screen) == bar.width() * qint64(bar.height())) return wanted;
    // A window wider than the screen keeps its left end on it.
    const int x = std::max(screen.left(), std::min(wanted.x(), screen.right() + 1 - width));
    // right() and bottom() are the last pixels inside, hence the + 1: on a screen from 0 to 1919,
    // a window 400 wide wanted at x 1800 moves to 1520.
    const int y = std::clamp(wanted.y(), screen.top(), screen.bottom() + 1 - kTitleBarHeight);
    return {x, y};
}

QPoint KeepTitleBarOnScreen(QPoint wanted, int width) {
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) screens.push_back(s->availableGeometry());
    return KeepTitleBarOnScreen(wanted, width, screens);
}

// Wayland gives a program no say in where its windows stand.
bool PlacesWindows() { return !OnWayland(); }

bool LoadUiFont() {
    // Tried once: a failure, which Qt reports as -1, is remembered too.
    static const bool loaded =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/ZolvaneUI-JP.otf")) >= 0;
    return loaded;
}

void Integrate() {
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName(kAppId);
    LoadUiFont();
    LoadQtTranslations();
}

}  // namespace Desktop
