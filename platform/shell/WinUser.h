#pragma once
// Window services: the extended window style (a tool window has no taskbar button),
// bringing a window to the foreground and asking the user to look at it.

#include <QByteArray>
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
// Asks the desktop to draw the user's attention to a window that is not active (urgency, a
// flashing taskbar entry) until it becomes active. Returns whether it asked.
bool FlashWindow(QWidget* window);
