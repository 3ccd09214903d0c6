#pragma once
// The notification-area (tray) icon: an icon with a tip whose mouse clicks come back to a
// window as its callback message, the mouse message in lParam (WM_LBUTTONUP, WM_RBUTTONUP).

#include <QIcon>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/shell/MessageWindow.h"

constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_MODIFY = 1;
constexpr uint32_t NIM_DELETE = 2;
constexpr uint32_t NIF_MESSAGE = 1;
constexpr uint32_t NIF_ICON = 2;
constexpr uint32_t NIF_TIP = 4;

struct NOTIFYICONDATAA {
    uint32_t cbSize = 88;  // the record's size in its 88-byte version
    HWND hWnd = 0;         // the window the callback message is posted to
    uint32_t uID = 0;
    uint32_t uFlags = 0;
    uint32_t uCallbackMessage = 0;
    QIcon hIcon;
    char szTip[64] = {};  // Shift_JIS, NUL-padded
};

// Adds, changes or removes the icon named by (hWnd, uID). Returns false when the command
// cannot be carried out (no such icon, an icon already added).
bool Shell_NotifyIconA(uint32_t message, const NOTIFYICONDATAA* data);
// For tests: the tips of the icons shown, and a click on every icon as the tray host reports
// it (QSystemTrayIcon::ActivationReason).
std::vector<QString> NotifyIconTips();
void ActivateNotifyIcons(int reason);
