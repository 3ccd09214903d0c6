/*
 * Tracks override-redirect windows from the X event stream and lets a test block until a condition
 * holds. The constructor asks for substructure events on the root. WaitUntil alternates the
 * caller's check with Take, which empties xcb's queue through Handle and polls the socket only
 * when that queue was empty. Handle alone changes the popup counters and the set of open popups.
 */
#include "tests/support/XWatch.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>

XWatch::XWatch(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object must be released too.
        // connection_ stays null, which Ok() reports.
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    Sync();
}

XWatch::~XWatch() {
    if (connection_) xcb_disconnect(connection_);
}

void XWatch::Sync() {
    if (!connection_) return;
    // The server answers in order, so once this reply is here, earlier events are in xcb's queue
    // and Take(0) finds them without polling.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    Take(0);
}

bool XWatch::Take(int timeoutMs) {
    if (Handle()) return true;
    if (timeoutMs <= 0) return false;
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    return Handle();
}

bool XWatch::Handle() {
    bool any = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        any = true;
        // The top bit only marks events sent by another client.
        switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->override_redirect) {
                    ++popupsMapped_;
                    lastPopup_ = map->window;
                    openPopups_.insert(map->window);
                }
                break;
            }
            case XCB_UNMAP_NOTIFY:
                openPopups_.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                break;
            case XCB_DESTROY_NOTIFY:
                openPopups_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                break;
            default:
                break;
        }
        free(event);
    }
    return any;
}

bool XWatch::WaitUntil(const std::function<bool()>& done, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (!connection_ || xcb_connection_has_error(connection_)) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // The cast rounds down: with 4.7 ms left it gives 4, so the wait is 5 ms and does not end
        // just short of the deadline.
        Take(int(left.count()) + 1);
    }
}
