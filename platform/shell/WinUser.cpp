#include "platform/shell/WinUser.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <vector>

#include "platform/shell/XdgActivation.h"

namespace {

xcb_window_t Root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

constexpr const char* kExStyle = "zolvaneExStyle";

bool SkipsTaskbar(QWidget* window) {
    return window->property(kExStyle).toLongLong() & WS_EX_TOOLWINDOW;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Writes _NET_WM_STATE_SKIP_TASKBAR into or out of the state of a window that is not
// mapped, just before it is shown; Qt keeps the atoms it finds there when it maps it.
void WriteSkipTaskbar(QWidget* window, bool skip) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t atom = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || atom == XCB_ATOM_NONE) return;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n; ++i)
            if (values[i] != atom) atoms.push_back(values[i]);
        free(reply);
    }
    if (skip) atoms.push_back(atom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.data());
    xcb_flush(c);
}

// A mapped window's state belongs to the window manager: ask it (EWMH _NET_WM_STATE message).
void RequestSkipTaskbar(QWidget* window, bool skip) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t atom = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || atom == XCB_ATOM_NONE) return;
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = state;
    event.data.data32[0] = skip ? 1 : 0;  // add, remove
    event.data.data32[1] = atom;
    event.data.data32[3] = 1;  // from an application
    const xcb_window_t root = Root(c);
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// A startup-notification message: 20 bytes per client message to the root window, the first
// of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, ending with its zero byte.
void SendStartupMessage(xcb_connection_t* c, const QByteArray& message) {
    const xcb_atom_t begin = Atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(c, "_NET_STARTUP_INFO");
    const xcb_window_t root = Root(c);
    const QByteArray text = message + '\0';
    for (qsizetype sent = 0; sent < text.size(); sent += 20) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = root;
        event.type = sent == 0 ? begin : more;
        std::memcpy(event.data.data8, text.constData() + sent,
                    size_t(std::min<qsizetype>(20, text.size() - sent)));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

class TaskbarEntry : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            WriteSkipTaskbar(window, SkipsTaskbar(window));
        }
        return false;
    }
};

}  // namespace

intptr_t SetWindowLongA(QWidget* window, int index, intptr_t value) {
    if (!window || index != GWL_EXSTYLE) return 0;
    const intptr_t previous = window->property(kExStyle).toLongLong();
    if (!window->property(kExStyle).isValid()) window->installEventFilter(new TaskbarEntry(window));
    window->setProperty(kExStyle, qlonglong(value));
    const bool skip = value & WS_EX_TOOLWINDOW;
    if (skip != bool(previous & WS_EX_TOOLWINDOW) && window->testAttribute(Qt::WA_WState_Created)) {
        if (window->isVisible())
            RequestSkipTaskbar(window, skip);
        else
            WriteSkipTaskbar(window, skip);
    }
    return previous;
}

intptr_t GetWindowLongA(QWidget* window, int index) {
    if (!window || index != GWL_EXSTYLE) return 0;
    return window->property(kExStyle).toLongLong();
}

namespace {

// The window manager weighs an activation by the launch it came from: the startup id names
// that launch (and its time) on the window itself.
void WriteStartupId(QWidget* window, const QByteArray& id) {
    xcb_connection_t* c = Connection();
    if (!c || id.isEmpty()) return;
    const xcb_atom_t property = Atom(c, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                        property, utf8, 8, uint32_t(id.size()), id.constData());
    xcb_flush(c);
}

}  // namespace

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

bool SetForegroundWindow(QWidget* window, const QByteArray& activationToken) {
    if (!window) return false;
    if (OnWayland()) {
        // Qt hands a token it finds here to the compositor's activation and takes it away.
        if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    } else {
        WriteStartupId(window, activationToken);
    }
    window->raise();
    window->activateWindow();
    return true;
}

bool IsForegroundWindow(QWidget* window) {
    if (!window || !window->isVisible()) return false;
    xcb_connection_t* c = Connection();
    const xcb_atom_t active = c ? Atom(c, "_NET_ACTIVE_WINDOW") : xcb_atom_t(XCB_ATOM_NONE);
    if (active == XCB_ATOM_NONE) return window->isActiveWindow();
    const xcb_window_t root = Root(c);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    bool result = window->isActiveWindow();
    if (reply && xcb_get_property_value_length(reply) == sizeof(xcb_window_t))
        result = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) ==
                 static_cast<xcb_window_t>(window->winId());
    free(reply);
    return result;
}

bool FlashWindow(QWidget* window) {
    if (!window || IsForegroundWindow(window)) return false;
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    if (OnWayland()) {
        // The compositor's own way: an activation token, which it may turn into the focus or
        // a request for attention.
        QPointer<QWindow> target = handle;
        RequestXdgActivationToken(QGuiApplication::desktopFileName(),
                                  [target](const QByteArray& token) {
                                      if (!target) return;
                                      if (token.isEmpty()) {
                                          target->alert(0);
                                          return;
                                      }
                                      qputenv("XDG_ACTIVATION_TOKEN", token);
                                      target->requestActivate();
                                  });
        return true;
    }
    // Until the window is next activated (Qt ends the request then).
    handle->alert(0);
    return true;
}

uint32_t StartupIdTime(const QString& startupId) {
    static const QRegularExpression time(QStringLiteral("_TIME([0-9]+)$"));
    const QRegularExpressionMatch m = time.match(startupId);
    bool ok = false;
    const qulonglong value = m.hasMatch() ? m.captured(1).toULongLong(&ok) : 0;
    return ok && value <= 0xffffffffu ? uint32_t(value) : 0;
}

void CompleteStartup(QWidget* window, const QString& startupId, bool activate) {
    if (!window || startupId.isEmpty()) return;
    xcb_connection_t* c = Connection();
    if (!c) return;
    const QByteArray id = startupId.toUtf8();
    // The request Qt's raise makes, but at the launch's own time: a window manager that
    // prevents focus stealing compares that time with the user's last input.
    const uint32_t time = StartupIdTime(startupId);
    if (activate && time != 0) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window->winId());
        event.type = Atom(c, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;  // from an application
        event.data.data32[1] = time;
        xcb_send_event(c, 0, Root(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // The id is a word of its own in the message; quotes and backslashes are escaped.
    QByteArray quoted;
    for (const char ch : id) {
        if (ch == '"' || ch == '\\' || ch == ' ') quoted += '\\';
        quoted += ch;
    }
    SendStartupMessage(c, "remove: ID=" + quoted);
    xcb_flush(c);
}
