#pragma once
// The notification-area (tray) icon: an icon with a tip whose mouse clicks come back to a
// window as its callback message, the mouse message in lParam (WM_LBUTTONUP, WM_RBUTTONUP).

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/shell/MessageWindow.h"

class QAction;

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
// The menu a tray host that shows menus of its own offers on the icon (a StatusNotifier
// host); the X11 tray leaves the clicks to the window. False for no such icon.
bool SetNotifyIconMenu(HWND window, uint32_t id, const QList<QAction*>& actions);
// For tests: the tips of the icons shown, and a click on every icon as the tray host reports
// it (QSystemTrayIcon::ActivationReason).
std::vector<QString> NotifyIconTips();
void ActivateNotifyIcons(int reason);

// Whether the desktop has a tray host that shows notification icons. Without one (stock
// GNOME) an icon shows nothing and a window hidden to the tray cannot be brought back.
class TTrayHost {
public:
    virtual ~TTrayHost() = default;
    virtual bool Available() = 0;
};

// Puts 'host' in place (null: the desktop's own) and returns the one it replaces (null for
// the desktop's). A replacement reports its changes with TrayHostChanged(). Main thread only.
TTrayHost* SetTrayHost(TTrayHost* host);
bool TrayHostAvailable();

// Tells whoever follows the tray host that it has come or gone, once the icons are where
// the desktop shows them now. The desktop's own host calls it by itself: it watches the X11
// tray selection's owner and the StatusNotifier watcher on the session bus.
void TrayHostChanged();

class TTrayHostWatch : public QObject {
    Q_OBJECT
public:
    static TTrayHostWatch& Instance();
signals:
    void AvailabilityChanged(bool available);
};
