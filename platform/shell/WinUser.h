#pragma once
// Window services: the extended window style (a tool window has no taskbar button) and
// bringing a window to the foreground.

#include <cstdint>

class QWidget;

constexpr int GWL_EXSTYLE = -20;
constexpr intptr_t WS_EX_TOOLWINDOW = 0x00000080;

// Only GWL_EXSTYLE with WS_EX_TOOLWINDOW has an effect here: the window becomes a tool
// window that stays off the taskbar (the X window carries _NET_WM_STATE_SKIP_TASKBAR each
// time it is mapped). Returns the previous extended style.
intptr_t SetWindowLongA(QWidget* window, int index, intptr_t value);
// Raises the window and gives it the input focus.
bool SetForegroundWindow(QWidget* window);
