#pragma once
// Window services: the extended window style (a tool window has no taskbar button),
// bringing a window to the foreground and asking the user to look at it.

#include <QByteArray>
#include <QString>
#include <cstdint>

class QWidget;

constexpr int GWL_EXSTYLE = -20;
constexpr intptr_t WS_EX_TOOLWINDOW = 0x00000080;

// Only GWL_EXSTYLE with WS_EX_TOOLWINDOW has an effect here: while the style holds it, the
// window stays off the taskbar (its X window carries _NET_WM_STATE_SKIP_TASKBAR); a style
// without it puts the window back on the taskbar. Takes effect at once, shown or hidden.
// Returns the previous extended style.
intptr_t SetWindowLongA(QWidget* window, int index, intptr_t value);
// The extended style last set (GWL_EXSTYLE only; 0 otherwise).
intptr_t GetWindowLongA(QWidget* window, int index);
// Raises the window and gives it the input focus, as far as the desktop lets a program do
// that. 'activationToken' is the desktop's permission to take the focus that a launch
// brought along (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11); without one
// the window manager may refuse. Returns false for no window.
bool SetForegroundWindow(QWidget* window, const QByteArray& activationToken = {});
// Whether the program runs on a Wayland display (no X11: no placing, raising or taskbar hints).
bool OnWayland();
// Whether the window is the one the desktop shows as active: on X11 the window manager's
// word (_NET_ACTIVE_WINDOW) where it keeps one, which XWayland's may leave empty while the
// program holds the X input focus; elsewhere the window's own activation.
bool IsForegroundWindow(QWidget* window);
// Asks the desktop to draw the user's attention to a window that is not in the foreground
// (urgency, a flashing taskbar entry) until it becomes active. Returns whether it asked.
bool FlashWindow(QWidget* window);
// The end of a launch the desktop announced on X11 (startup notification): its startup id
// (DESKTOP_STARTUP_ID, "..._TIME<user time>") names the launch and the time of the user's
// click or key that made it. A running copy that takes a later launch's request over asks
// for its raise at that time, which a window manager that prevents focus stealing honours,
// and ends the launcher's busy feedback.
// On X11, with an id: asks the window manager (when `activate`) to activate `window` at the
// id's user time, then tells the launcher that the start is complete ("remove: ID=").
// Nothing elsewhere.
void CompleteStartup(QWidget* window, const QString& startupId, bool activate);
// The user time a startup id carries ("..._TIME<number>"), or 0.
uint32_t StartupIdTime(const QString& startupId);
