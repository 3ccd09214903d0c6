#include "platform/shell/WinUser.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Adds _NET_WM_STATE_SKIP_TASKBAR to the window's state while it is unmapped, just before
// it is shown; Qt keeps the atoms it finds there when it maps the window.
void MarkSkipTaskbar(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool present = false;
    if (reply) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n; ++i) present = present || atoms[i] == skip;
        free(reply);
    }
    if (!present)
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(c);
}

class SkipTaskbar : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) MarkSkipTaskbar(static_cast<QWidget*>(watched));
        return false;
    }
};

constexpr const char* kExStyle = "zolvaneExStyle";

}  // namespace

intptr_t SetWindowLongA(QWidget* window, int index, intptr_t value) {
    if (!window || index != GWL_EXSTYLE) return 0;
    const intptr_t previous = window->property(kExStyle).toLongLong();
    window->setProperty(kExStyle, qlonglong(value));
    if ((value & WS_EX_TOOLWINDOW) && !(previous & WS_EX_TOOLWINDOW)) {
        window->setWindowFlag(Qt::Tool, true);
        window->installEventFilter(new SkipTaskbar(window));
    }
    return previous;
}

bool SetForegroundWindow(QWidget* window) {
    if (!window) return false;
    window->raise();
    window->activateWindow();
    return true;
}
