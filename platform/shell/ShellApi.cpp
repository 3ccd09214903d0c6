#include "platform/shell/ShellApi.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <cstring>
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

// The desktop's tray host. On X11 a tray host owns the selection _NET_SYSTEM_TRAY_S<screen>;
// XFixes reports each change of its owner, so a host that starts or ends later is noticed
// without asking again. The owner the last report names decides: Qt's own record of the
// tray window may lag behind it when the host's connection closes.
class TDesktopTrayHost : public TTrayHost, public QAbstractNativeEventFilter {
public:
    TDesktopTrayHost() { Watch(); }

    bool Available() override {
        if (!watching_) return QSystemTrayIcon::isSystemTrayAvailable();
        return owner_ != XCB_NONE || otherHost_;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection_ || notify->owner == owner_) return false;
        owner_ = notify->owner;
        // Let Qt see the rest of this batch of events (its own icon docks on them) first.
        QMetaObject::invokeMethod(qApp, &TrayHostChanged, Qt::QueuedConnection);
        return false;
    }

private:
    void Watch() {
        auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c) return;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present) return;
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        int screen = 0;
        char* host = nullptr;
        int display = 0;
        if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
        free(host);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && roots.rem > 1; ++i) xcb_screen_next(&roots);
        if (!roots.data) return;
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (!atom) return;
        selection_ = atom->atom;
        free(atom);
        firstEvent_ = ext->first_event;
        qApp->installNativeEventFilter(this);
        xcb_xfixes_select_selection_input(
            c, roots.data->root, selection_,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr);
        owner_ = owner ? owner->owner : xcb_window_t(XCB_NONE);
        free(owner);
        // A tray Qt reaches another way (a StatusNotifier watcher on the session bus).
        otherHost_ = owner_ == XCB_NONE && QSystemTrayIcon::isSystemTrayAvailable();
        watching_ = true;
    }

    bool watching_ = false;
    bool otherHost_ = false;
    uint8_t firstEvent_ = 0;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_window_t owner_ = XCB_NONE;
};

TTrayHost* replacementHost = nullptr;

TTrayHost& Host() {
    if (replacementHost) return *replacementHost;
    static TDesktopTrayHost* desktop = new TDesktopTrayHost;  // lives as long as the process
    return *desktop;
}

}  // namespace

TTrayHost* SetTrayHost(TTrayHost* host) {
    TTrayHost* previous = replacementHost;
    replacementHost = host;
    return previous;
}

bool TrayHostAvailable() { return Host().Available(); }

void TrayHostChanged() { emit TTrayHostWatch::Instance().AvailabilityChanged(TrayHostAvailable()); }

TTrayHostWatch& TTrayHostWatch::Instance() {
    static TTrayHostWatch* watch = new TTrayHostWatch;
    return *watch;
}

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
