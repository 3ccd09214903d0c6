#pragma once
// The program as the desktop knows it: its id (the desktop entry's and the metadata's name),
// its icon, and Qt's own texts (context menus, standard buttons) in the user's language.

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace Desktop {

inline const QString kAppId = QStringLiteral("io.github.zolvane.Zolvane");

// The sizes of the program's icon its windows and its tray icon carry. An X11 window takes
// every size into its icon property, once when it is made and once more for the widget (Qt),
// and each of its windows does: the 128 and 256 px images were nine tenths of those pixels
// and about 5 ms of every window's first show. Larger sizes come to the desktop from the icon
// theme, where the program's icon is installed in every size (the desktop entry names it).
inline constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64};

// The program's icon, in the sizes the window manager and the tray ask for.
QIcon ProgramIcon();

// Loads Qt's translations for the system locale; false when there are none for it.
bool LoadQtTranslations();

// The Qt platform to run on, before the application object exists: the user's choice
// (QT_QPA_PLATFORM) wins; otherwise X11 wherever an X display exists (XWayland on a Wayland
// desktop), since placing, raising and keeping the window off the taskbar need it; Wayland
// where there is only a Wayland display. Empty: leave it to the user's choice.
QByteArray PlatformFor(const QByteArray& chosen, const QByteArray& x11Display,
                       const QByteArray& waylandDisplay);
// Sets QT_QPA_PLATFORM from the environment by that rule.
void ChoosePlatform();

// The session bus to use, before the application object exists: where there is none (no
// DBUS_SESSION_BUS_ADDRESS and no socket at $XDG_RUNTIME_DIR/bus), Qt's bus library would
// launch one (dbus-launch: a fork at every start and a bus daemon left behind per display) to
// find no tray or notification service on it, so the bus is switched off ("disabled:").
// Empty: leave the environment as it is.
QByteArray SessionBusFor(const QByteArray& address, const QString& runtimeDir);
// Sets DBUS_SESSION_BUS_ADDRESS from the environment by that rule.
void AvoidLaunchingASessionBus();

// The height counted as the window's title bar above its top-left corner's place.
constexpr int kTitleBarHeight = 30;
// Where a window of 'width' asked for at 'wanted' (its frame's top-left) goes so that its
// whole title bar lies on one of 'screens' (their available areas): the nearest such place
// on the screen that holds most of it, or on the nearest screen when none holds any. A title
// bar off every screen leaves the window out of the user's reach.
QPoint KeepTitleBarOnScreen(QPoint wanted, int width, const QList<QRect>& screens);
// The same against the screens the desktop has now.
QPoint KeepTitleBarOnScreen(QPoint wanted, int width);
// Whether the desktop lets a program read and set its window's place (not on Wayland).
bool PlacesWindows();

// The program's own face, "Zolvane UI JP": the characters its windows show, built with the
// program. The stored form names it before the system's Noto Sans CJK JP, which draws every
// character it lacks. False when the program was built without it.
inline const QString kUiFamily = QStringLiteral("Zolvane UI JP");
bool LoadUiFont();

// Once the application object exists: the icon for every window (message boxes, help, tray),
// the desktop entry the windows belong to, the program's own face and the translations.
void Integrate();

}  // namespace Desktop
