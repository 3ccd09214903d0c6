/*
 * Carries numbered messages to window methods through Qt's event queue. AllocateHWnd enters a
 * QObject in a table under a new handle; PostMessageA finds it there and queues an event, which
 * the object's event loop later hands to Deliver, while SendMessageA calls Deliver directly. One
 * mutex guards the table and the handle counter, but is not held while a window's method runs.
 */
#include "platform/shell/MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
#include <map>
#include <mutex>

namespace {

class TMessageWindow;

// The live windows by handle. Never destroyed, so that a thread posting during the
// process's exit finds an empty table instead of a freed one.
struct Registry {
    std::mutex mutex;
    std::map<HWND, TMessageWindow*> windows;
    // Counting starts at 1 because 0 means no window.
    HWND next = 1;
};

Registry& Windows() {
    static Registry* registry = new Registry;
    return *registry;
}

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TWindowMessageEvent : public QEvent {
public:
    explicit TWindowMessageEvent(const TMessage& message)
        : QEvent(kMessageEvent), message_(message) {}
    TMessage message_;
};

class TMessageWindow : public QObject {
public:
    TMessageWindow(HWND handle, TWndMethod method) : handle_(handle), method_(std::move(method)) {}

    // Works on its own copy of the message, so the method's changes reach the sender only through
    // Result. If the method throws, the Result it had set so far is returned.
    LRESULT Deliver(TMessage message) {
        message.Result = 0;
        try {
            if (method_)
                method_(message);
            else
                message.Result =
                    DefWindowProcA(handle_, message.Msg, message.WParam, message.LParam);
        } catch (const std::exception&) {
            // An error must not unwind through the event loop; the handlers that can fail
            // show their own errors.
        }
        return message.Result;
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != kMessageEvent) return QObject::event(e);
        Deliver(static_cast<TWindowMessageEvent*>(e)->message_);
        return true;
    }

private:
    HWND handle_;
    TWndMethod method_;
};

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    const HWND handle = r.next++;
    r.windows[handle] = new TMessageWindow(handle, std::move(method));
    return handle;
}

void DeallocateHWnd(HWND wnd) {
    TMessageWindow* window = nullptr;
    {
        Registry& r = Windows();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(wnd);
        if (it == r.windows.end()) return;
        window = it->second;
        // Erased under the lock before the deletion, so no later post can find the object.
        r.windows.erase(it);
    }
    // Deleting the object drops the events still queued for it.
    delete window;
}

bool PostMessageA(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(wnd);
    if (it == r.windows.end()) return false;
    // Posted while the lock is held, so that DeallocateHWnd on another thread cannot delete the
    // object between the lookup and the post. Qt's queue takes ownership of the event.
    QCoreApplication::postEvent(it->second, new TWindowMessageEvent({msg, wParam, lParam, 0}));
    return true;
}

LRESULT SendMessageA(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    TMessageWindow* window = nullptr;
    {
        Registry& r = Windows();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(wnd);
        if (it == r.windows.end()) return 0;
        window = it->second;
    }
    // The lock is released by now: the method may itself post or send, and locking a std::mutex
    // twice on one thread is undefined.
    return window->Deliver({msg, wParam, lParam, 0});
}

LRESULT DefWindowProcA(HWND, std::uint32_t, WPARAM, LPARAM) { return 0; }

LRESULT CallWindowProcA(WNDPROC proc, HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(wnd, msg, wParam, lParam) : 0;
}
