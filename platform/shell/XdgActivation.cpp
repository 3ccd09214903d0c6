/*
 * Fetches activation tokens asynchronously: a request goes out on a separate compositor
 * connection, a socket notifier dispatches the reply from the Qt main loop, and the callback is
 * queued back to that loop. A request owns its token object and its timer and ends once, by the
 * reply or by the timeout, whichever comes first. Where no client can be had, the callback still
 * runs, with an empty token, from a zero-delay timer, so it never runs inside the caller's own
 * call.
 */
#include "platform/shell/XdgActivation.h"

#include <QTimer>

#if ZOLVANE_HAVE_XDG_ACTIVATION

#include <wayland-client.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <memory>

#include "xdg-activation-v1-client-protocol.h"

namespace {

constexpr int kAnswerMs = 1000;

// One connection to the compositor for the program's lifetime, opened at the first request.
class TActivationClient {
public:
    // The outcome of the first attempt is kept, null included, so a failed connection is not tried
    // again while the process runs.
    static TActivationClient* Instance() {
        static TActivationClient* client = [] {
            auto* c = new TActivationClient;  // lives as long as the process
            if (!c->Connect()) {
                delete c;
                return static_cast<TActivationClient*>(nullptr);
            }
            return c;
        }();
        return client;
    }

    void Request(const QString& appId, std::function<void(const QByteArray&)> done) {
        auto* request = new TRequest{this, std::move(done), nullptr, new QTimer};
        request->token = xdg_activation_v1_get_activation_token(activation_);
        static const xdg_activation_token_v1_listener listener = {&TRequest::Done};
        xdg_activation_token_v1_add_listener(request->token, &listener, request);
        xdg_activation_token_v1_set_app_id(request->token, appId.toUtf8().constData());
        xdg_activation_token_v1_commit(request->token);
        // The notifier only wakes for incoming data, so the request has to be pushed out here;
        // left in the buffer, it could sit there until the timer ends it.
        wl_display_flush(display_);
        request->timeout->setSingleShot(true);
        QObject::connect(request->timeout, &QTimer::timeout, [request] { request->Finish({}); });
        request->timeout->start(kAnswerMs);
    }

private:
    // Heap-allocated and freed by its own Finish(); nothing may touch it after that call.
    struct TRequest {
        TActivationClient* client;
        std::function<void(const QByteArray&)> done;
        xdg_activation_token_v1* token;
        QTimer* timeout;

        static void Done(void* data, xdg_activation_token_v1*, const char* token) {
            // Copied into a QByteArray because the string belongs to the event and does not
            // outlast this callback.
            static_cast<TRequest*>(data)->Finish(QByteArray(token));
        }
        void Finish(const QByteArray& value) {
            // With the token object gone, an answer arriving after the timeout no longer reaches
            // Done() with a freed request.
            xdg_activation_token_v1_destroy(token);
            // Stopped first: its deferred deletion must not leave it to fire on a freed request.
            timeout->stop();
            timeout->deleteLater();
            // Not from inside the dispatch of the connection's events.
            QMetaObject::invokeMethod(
                qApp, [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
            delete this;
        }
    };

    bool Connect() {
        display_ = wl_display_connect(nullptr);
        if (!display_) return false;
        wl_registry* registry = wl_display_get_registry(display_);
        static const wl_registry_listener listener = {&Global, &GlobalRemove};
        wl_registry_add_listener(registry, &listener, this);
        // Global() runs inside this roundtrip, so activation_ is settled once it returns; still
        // null means the protocol is not offered.
        wl_display_roundtrip(display_);
        if (!activation_) {
            wl_registry_destroy(registry);
            wl_display_disconnect(display_);
            return false;
        }
        // The compositor's answers come with the main loop.
        notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            // A negative result is a broken connection, whose socket could keep the notifier
            // firing. Requests still pending then end through their timers.
            if (wl_display_dispatch(display_) < 0) notifier_->setEnabled(false);
        });
        return true;
    }

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t) {
        auto* self = static_cast<TActivationClient*>(data);
        if (std::string_view(interface) == xdg_activation_v1_interface.name)
            self->activation_ = static_cast<xdg_activation_v1*>(
                wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}

    wl_display* display_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

void RequestXdgActivationToken(const QString& appId, std::function<void(const QByteArray&)> done) {
    // Without WAYLAND_DISPLAY no connection is tried, and no failure is remembered by Instance().
    if (TActivationClient* client = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                        ? nullptr
                                        : TActivationClient::Instance()) {
        client->Request(appId, std::move(done));
        return;
    }
    QTimer::singleShot(0, [done = std::move(done)] { done({}); });
}

#else

// Built without the Wayland client library: no token.
void RequestXdgActivationToken(const QString&, std::function<void(const QByteArray&)> done) {
    QTimer::singleShot(0, [done = std::move(done)] { done({}); });
}

#endif
