#include "platform/shell/ShellApi.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/ShiftJis.h"
#include "platform/shell/StatusNotifier.h"
#include "platform/shell/WinUser.h"

namespace {

using Key = std::pair<HWND, uint32_t>;

// One icon: what the program gave for it, and its presence in the tray there is: an item on
// the session bus where a StatusNotifier host is, else Qt's own icon (the X11 tray, XEmbed).
struct TNotifyIcon {
    NOTIFYICONDATAA data;
    QString tip;
    QList<QPointer<QAction>> menu;
    std::unique_ptr<TStatusNotifierItem> item;
    std::unique_ptr<QSystemTrayIcon> xembed;
    bool docking = false;  // Qt's icon is made and waits for the event loop to dock
};

std::map<Key, TNotifyIcon>& Icons() {
    static std::map<Key, TNotifyIcon> icons;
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

void Click(const TNotifyIcon& icon, int reason) {
    if (!(icon.data.uFlags & NIF_MESSAGE) || !icon.data.hWnd) return;
    if (intptr_t mouse = MouseMessage(static_cast<QSystemTrayIcon::ActivationReason>(reason)))
        PostMessageA(icon.data.hWnd, icon.data.uCallbackMessage, icon.data.uID, mouse);
}

QList<QAction*> Actions(const TNotifyIcon& icon) {
    QList<QAction*> actions;
    for (const QPointer<QAction>& a : icon.menu)
        if (a) actions.push_back(a);
    return actions;
}

// Sends what the program has asked of the X display so far.
void FlushDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr) xcb_flush(c);
}

// Puts the icon where the desktop shows it now, and its settings into that.
void Present(TNotifyIcon& icon) {
    const Key key{icon.data.hWnd, icon.data.uID};
    const TStatusNotifierWatch& watch = TStatusNotifierWatch::Instance();
    // Until the session bus has said whether a StatusNotifier host is there: Qt's own icon
    // would decide that for itself, once for the whole run, and take the item's place.
    if (!watch.Known()) return;
    if (watch.HostAvailable()) {
        icon.xembed.reset();
        if (!icon.item) {
            icon.item = std::make_unique<TStatusNotifierItem>();
            QObject::connect(icon.item.get(), &TStatusNotifierItem::Activated, [key](int reason) {
                auto it = Icons().find(key);
                if (it != Icons().end()) Click(it->second, reason);
            });
        }
        icon.item->SetIcon(icon.data.hIcon);
        icon.item->SetToolTip(icon.tip);
        icon.item->SetMenu(Actions(icon));
        return;
    }
    icon.item.reset();
    // Qt's icon has the X11 tray only; on Wayland it would only complain.
    if (OnWayland()) return;
    const bool first = !icon.xembed;
    if (first) {
        icon.xembed = std::make_unique<QSystemTrayIcon>();
        QObject::connect(icon.xembed.get(), &QSystemTrayIcon::activated,
                         [key](QSystemTrayIcon::ActivationReason reason) {
                             auto it = Icons().find(key);
                             if (it != Icons().end()) Click(it->second, reason);
                         });
    }
    icon.xembed->setIcon(icon.data.hIcon);
    icon.xembed->setToolTip(icon.tip);
    if (first) {
        // Docking makes a window of its own with the icon in every size: milliseconds that
        // would hold up the program's window, which is shown in the same turn of the event
        // loop. A removed icon, or one moved onto the bus meanwhile, takes this call with it.
        icon.docking = true;
        QMetaObject::invokeMethod(
            icon.xembed.get(),
            [key] {
                auto it = Icons().find(key);
                if (it == Icons().end() || !it->second.xembed) return;
                it->second.docking = false;
                // What was asked of the display before (the program's window mapped) goes
                // out first.
                FlushDisplay();
                it->second.xembed->show();
            },
            Qt::QueuedConnection);
    } else if (!icon.docking) {
        icon.xembed->show();
    }
}

void Apply(TNotifyIcon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_ICON) icon.data.hIcon = data.hIcon;
    if (data.uFlags & NIF_TIP) icon.tip = Tip(data);
    icon.data.hWnd = data.hWnd;
    icon.data.uID = data.uID;
    icon.data.uFlags |= data.uFlags;
    if (data.uFlags & NIF_MESSAGE) icon.data.uCallbackMessage = data.uCallbackMessage;
    Present(icon);
}

void PresentAll() {
    for (auto& [key, icon] : Icons()) Present(icon);
}

// The desktop's tray host. On X11 a tray host owns the selection _NET_SYSTEM_TRAY_S<screen>;
// XFixes reports each change of its owner, so a host that starts or ends later is noticed
// without asking again. The owner the last report names decides: Qt's own record of the
// tray window may lag behind it when the host's connection closes.
class TDesktopTrayHost : public TTrayHost, public QAbstractNativeEventFilter {
public:
    TDesktopTrayHost() { Watch(); }

    bool Available() override {
        return TStatusNotifierWatch::Instance().HostAvailable() || owner_ != XCB_NONE;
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
    }

    uint8_t firstEvent_ = 0;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_window_t owner_ = XCB_NONE;
};

TTrayHost* replacementHost = nullptr;

TDesktopTrayHost& DesktopHost() {
    static TDesktopTrayHost* desktop = [] {
        auto* host = new TDesktopTrayHost;  // lives as long as the process
        // A StatusNotifier host that comes or goes moves the icons and is told like the
        // X11 tray's.
        QObject::connect(&TStatusNotifierWatch::Instance(), &TStatusNotifierWatch::Changed, qApp,
                         [] { TrayHostChanged(); });
        return host;
    }();
    return *desktop;
}

TTrayHost& Host() {
    TDesktopTrayHost& desktop = DesktopHost();
    if (replacementHost) return *replacementHost;
    return desktop;
}

}  // namespace

TTrayHost* SetTrayHost(TTrayHost* host) {
    TTrayHost* previous = replacementHost;
    replacementHost = host;
    return previous;
}

bool TrayHostAvailable() { return Host().Available(); }

void TrayHostChanged() {
    PresentAll();
    emit TTrayHostWatch::Instance().AvailabilityChanged(TrayHostAvailable());
}

TTrayHostWatch& TTrayHostWatch::Instance() {
    static TTrayHostWatch* watch = new TTrayHostWatch;
    return *watch;
}

bool Shell_NotifyIconA(uint32_t message, const NOTIFYICONDATAA* data) {
    if (!data) return false;
    DesktopHost();  // follows the trays from the first icon on
    const Key key{data->hWnd, data->uID};
    auto& icons = Icons();
    auto it = icons.find(key);
    switch (message) {
        case NIM_ADD: {
            if (it != icons.end()) return false;
            Apply(icons[key], *data);
            return true;
        }
        case NIM_MODIFY:
            if (it == icons.end()) return false;
            Apply(it->second, *data);
            return true;
        case NIM_DELETE:
            if (it == icons.end()) return false;
            if (it->second.xembed) it->second.xembed->hide();
            icons.erase(it);
            return true;
        default:
            return false;
    }
}

bool SetNotifyIconMenu(HWND window, uint32_t id, const QList<QAction*>& actions) {
    auto it = Icons().find({window, id});
    if (it == Icons().end()) return false;
    it->second.menu.clear();
    for (QAction* a : actions) it->second.menu.push_back(a);
    Present(it->second);
    return true;
}

std::vector<QString> NotifyIconTips() {
    std::vector<QString> tips;
    for (const auto& [key, icon] : Icons()) tips.push_back(icon.tip);
    return tips;
}

void ActivateNotifyIcons(int reason) {
    for (const auto& [key, icon] : Icons()) Click(icon, reason);
}
