/*
 * Shows tray icons through QSystemTrayIcon and reports clicks on them to their window as messages.
 * Icons() owns every icon, keyed by window and id, so one window can have several.
 * Shell_NotifyIconA adds, changes or removes an entry, and Apply copies the flagged fields to the
 * icon and connects its clicks to PostMessage.
 */
#include "platform/ShellApi.h"

#include <QSystemTrayIcon>
#include <QWidget>
#include <map>
#include <memory>
#include <utility>

#include "platform/Messages.h"
#include "platform/ShiftJis.h"

namespace {

using Key = std::pair<const QWidget*, uint32_t>;

std::map<Key, std::unique_ptr<QSystemTrayIcon>>& Icons() {
    static std::map<Key, std::unique_ptr<QSystemTrayIcon>> icons;
    return icons;
}

QString Tip(const NOTIFYICONDATAA& data) {
    // strnlen, because a tip that fills the whole field has no terminator.
    const std::string_view bytes(data.szTip, strnlen(data.szTip, sizeof data.szTip));
    return QString::fromStdString(SjisToUtf8(bytes));
}

// Qt reports a click on the icon as an activation: the trigger is the left button, the
// context request the right one.
intptr_t MouseMessage(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONUP;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONUP;
        default:
            // 0 means no message: the handler in Apply posts nothing for it.
            return 0;
    }
}

void Apply(QSystemTrayIcon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_ICON) icon.setIcon(data.hIcon);
    if (data.uFlags & NIF_TIP) icon.setToolTip(Tip(data));
    // NIM_MODIFY applies to an icon that may already be connected; without this, one click would
    // post two messages.
    QObject::disconnect(&icon, &QSystemTrayIcon::activated, nullptr, nullptr);
    if ((data.uFlags & NIF_MESSAGE) && data.hWnd) {
        // Copied out because the handler runs long after the caller's record may be gone.
        QWidget* window = data.hWnd;
        const uint32_t message = data.uCallbackMessage;
        const uint32_t id = data.uID;
        // With the window as context object, Qt drops the connection when the window is destroyed.
        QObject::connect(&icon, &QSystemTrayIcon::activated, window,
                         [window, message, id](QSystemTrayIcon::ActivationReason reason) {
                             if (intptr_t mouse = MouseMessage(reason))
                                 PostMessage(window, message, id, mouse);
                         });
    }
}

}  // namespace

bool Shell_NotifyIconA(uint32_t message, const NOTIFYICONDATAA* data) {
    if (!data) return false;
    const Key key{data->hWnd, data->uID};
    auto& icons = Icons();
    auto it = icons.find(key);
    switch (message) {
        case NIM_ADD: {
            // A second add for the same window and id fails and leaves the first icon as it was.
            if (it != icons.end()) return false;
            auto icon = std::make_unique<QSystemTrayIcon>();
            // Applied before show, so the icon appears with its picture and tip already set.
            Apply(*icon, *data);
            icon->show();
            icons.emplace(key, std::move(icon));
            return true;
        }
        case NIM_MODIFY:
            if (it == icons.end()) return false;
            Apply(*it->second, *data);
            return true;
        case NIM_DELETE:
            if (it == icons.end()) return false;
            it->second->hide();
            icons.erase(it);
            return true;
        default:
            return false;
    }
}

QString NotifyIconTip(const QWidget* window, uint32_t id) {
    auto it = Icons().find({window, id});
    return it == Icons().end() ? QString() : it->second->toolTip();
}

bool NotifyIconExists(const QWidget* window, uint32_t id) {
    return Icons().count({window, id}) > 0;
}
