#pragma once
// Waiting on an X display's own events instead of looking again and again: a connection that
// hears every top-level window of the root being mapped, unmapped, moved, resized or
// destroyed, and looks at a condition again each time one of those comes.

#include <xcb/xcb.h>

#include <functional>
#include <set>
#include <string>

class XWatch {
public:
    // Events are collected from this moment on. Ok() is false when the display cannot be
    // opened; every wait then fails at once.
    explicit XWatch(const std::string& display);
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    bool Ok() const { return connection_ != nullptr; }

    // Waits up to 'seconds' until 'done' holds, looking again at each change of a top-level
    // window. True when it holds.
    bool WaitUntil(const std::function<bool()>& done, double seconds);
    // Takes in what has happened up to now (a round trip to the server), so that what a wait
    // sees next comes after it.
    void Sync();

    // Popups (menus, tooltips: windows that bypass the window manager): how many were mapped
    // so far, the last one mapped, and whether one is mapped now.
    unsigned PopupsMapped() const { return popupsMapped_; }
    xcb_window_t LastPopup() const { return lastPopup_; }
    bool PopupOpen(xcb_window_t popup) const { return openPopups_.count(popup) != 0; }

private:
    // Handles the events queued now; with a positive 'timeoutMs', first waits up to that
    // long for one to come. False when none came.
    bool Take(int timeoutMs);
    // Handles the events that have come; false when there were none.
    bool Handle();

    xcb_connection_t* connection_ = nullptr;
    unsigned popupsMapped_ = 0;
    xcb_window_t lastPopup_ = 0;
    std::set<xcb_window_t> openPopups_;
};
