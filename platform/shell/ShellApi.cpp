#include "platform/shell/ShellApi.h"

#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <utility>

#include "platform/ShiftJis.h"

namespace {

using Key = std::pair<HWND, uint32_t>;

std::map<Key, std::unique_ptr<QSystemTrayIcon>>& Icons() {
    static std::map<Key, std::unique_ptr<QSystemTrayIcon>> icons;
    return icons;
}

QString Tip(const NOTIFYICONDATAA& data) {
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
            return 0;
    }
}

void Apply(QSystemTrayIcon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_ICON) icon.setIcon(data.hIcon);
    if (data.uFlags & NIF_TIP) icon.setToolTip(Tip(data));
    QObject::disconnect(&icon, &QSystemTrayIcon::activated, nullptr, nullptr);
    if ((data.uFlags & NIF_MESSAGE) && data.hWnd) {
        const HWND window = data.hWnd;
        const uint32_t message = data.uCallbackMessage;
        const uint32_t id = data.uID;
        QObject::connect(&icon, &QSystemTrayIcon::activated,
                         [window, message, id](QSystemTrayIcon::ActivationReason reason) {
                             if (intptr_t mouse = MouseMessage(reason))
                                 PostMessageA(window, message, id, mouse);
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
            if (it != icons.end()) return false;
            auto icon = std::make_unique<QSystemTrayIcon>();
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

std::vector<QString> NotifyIconTips() {
    std::vector<QString> tips;
    for (const auto& [key, icon] : Icons()) tips.push_back(icon->toolTip());
    return tips;
}

void ActivateNotifyIcons(int reason) {
    for (const auto& [key, icon] : Icons())
        emit icon->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
}
