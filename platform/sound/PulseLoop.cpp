#include "platform/sound/PulseLoop.h"

#include <sys/time.h>

#include <algorithm>

namespace {

// After a lost connection the first attempt comes soon, later ones less often: a server that
// is restarted is back within a second or two, one that is gone for good costs a wake-up
// every few seconds, and nothing at all while connected.
constexpr pa_usec_t kRetryFirst = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryMax = 3 * PA_USEC_PER_SEC;
constexpr const char* kNoAnswer = "no answer from the server";

struct Deadline {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->expired = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

TPulseLoop::TLock::TLock(TPulseLoop& loop) : loop_(loop.loop_) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
}

TPulseLoop::TLock::~TLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
}

TPulseLoop::TPulseLoop(std::string clientName, const std::string& threadName)
    : clientName_(std::move(clientName)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        Fail("pa_threaded_mainloop_new", "failed");
        return;
    }
    pa_threaded_mainloop_set_name(loop_, threadName.c_str());
    if (pa_threaded_mainloop_start(loop_) < 0) {
        Fail("pa_threaded_mainloop_start", "failed");
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

TPulseLoop::~TPulseLoop() {
    if (!loop_) return;
    {
        TLock lock(*this);
        Untrack(nullptr);
        clients_.clear();  // they are gone or going; they hear nothing more
        Disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void TPulseLoop::Attach(TClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void TPulseLoop::Detach(TClient* client) {
    Untrack(client);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

bool TPulseLoop::Track(TClient* client, pa_operation* operation, const char* call) {
    if (!operation) return Fail(call);
    if (pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
        pa_operation_unref(operation);
        return true;
    }
    tracked_.push_back({client, operation});
    pa_operation_set_state_callback(operation, &TPulseLoop::OnTrackedState, this);
    return true;
}

// On the loop's thread: an operation has finished (done, or cancelled with its connection).
void TPulseLoop::OnTrackedState(pa_operation* operation, void* userdata) {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) return;
    auto& tracked = static_cast<TPulseLoop*>(userdata)->tracked_;
    const auto it = std::find_if(tracked.begin(), tracked.end(),
                                 [&](const TTracked& t) { return t.operation == operation; });
    if (it == tracked.end()) return;
    tracked.erase(it);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
}

// Cancels the operations of 'client' still under way, or of every client for null.
void TPulseLoop::Untrack(TClient* client) {
    std::vector<pa_operation*> cancel;
    std::erase_if(tracked_, [&](const TTracked& t) {
        if (client && t.client != client) return false;
        cancel.push_back(t.operation);
        return true;
    });
    for (pa_operation* operation : cancel) {
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

void TPulseLoop::Subscribe(pa_subscription_mask_t mask) {
    const auto wider = static_cast<pa_subscription_mask_t>(mask_ | mask);
    if (wider == mask_) return;
    mask_ = wider;
    if (ready_) {
        pa_operation* op = pa_context_subscribe(context_, mask_, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        else
            Fail("pa_context_subscribe");
    }
}

bool TPulseLoop::Ready() const { return ready_; }

pa_mainloop_api* TPulseLoop::Api() const {
    return loop_ ? pa_threaded_mainloop_get_api(loop_) : nullptr;
}

bool TPulseLoop::InLoopThread() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

void TPulseLoop::Connect() {
    if (!loop_) return;
    wanted_ = true;
    if (!context_) StartAttempt();
}

void TPulseLoop::Disconnect() {
    wanted_ = false;
    Cancel(retryTimer_);
    retryDelay_ = 0;
    if (context_) ConnectionEnded({});
}

void TPulseLoop::StartAttempt() {
    Cancel(retryTimer_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName_.c_str());
    context_ = pa_context_new_with_proplist(Api(), nullptr, props);
    pa_proplist_free(props);
    if (!context_) {
        Fail("pa_context_new", "failed");
        ++failures_;
        ScheduleRetry();
        return;
    }
    pa_context_set_state_callback(context_, &TPulseLoop::OnContextState, this);
    pa_context_set_subscribe_callback(context_, &TPulseLoop::OnSubscription, this);
    // Never start a server of our own: no server simply means no sound.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Usually the state callback has already seen the failure and dropped the context.
        if (context_) ConnectionEnded("pa_context_connect");
        return;
    }
    if (context_) attemptTimer_ = After(attemptTimeout_, &TPulseLoop::OnAttemptTimeout, this);
}

void TPulseLoop::OnContextState(pa_context*, void* userdata) {
    static_cast<TPulseLoop*>(userdata)->ContextStateChanged();
}

void TPulseLoop::ContextStateChanged() {
    switch (pa_context_get_state(context_)) {
        case PA_CONTEXT_READY: {
            Cancel(attemptTimer_);
            ready_ = true;
            retryDelay_ = 0;
            if (mask_ != PA_SUBSCRIPTION_MASK_NULL) {
                pa_operation* op = pa_context_subscribe(context_, mask_, nullptr, nullptr);
                if (op)
                    pa_operation_unref(op);
                else
                    Fail("pa_context_subscribe");
            }
            const bool again = everReady_;
            everReady_ = true;
            const std::vector<TClient*> clients = clients_;
            for (TClient* client : clients) client->PulseConnected(again);
            Signal();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            ConnectionEnded(ready_ ? "connection" : "pa_context_connect");
            break;
        default:
            break;
    }
}

// The context is given up: it failed, timed out, or is no longer wanted ('why' empty).
void TPulseLoop::ConnectionEnded(const std::string& why) {
    if (!why.empty()) Fail(why.c_str());
    Cancel(attemptTimer_);
    const bool wasReady = ready_;
    ready_ = false;
    DropContext();
    ++failures_;
    if (wasReady) {
        const std::vector<TClient*> clients = clients_;
        for (TClient* client : clients) client->PulseLost();
    }
    ScheduleRetry();
    Signal();
}

void TPulseLoop::DropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void TPulseLoop::ScheduleRetry() {
    if (!wanted_ || retryTimer_ || context_) return;
    retryDelay_ = retryDelay_ == 0 ? kRetryFirst : std::min(2 * retryDelay_, kRetryMax);
    retryTimer_ = After(retryDelay_, &TPulseLoop::OnRetry, this);
}

void TPulseLoop::OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<TPulseLoop*>(userdata)->Retry();
}

void TPulseLoop::Retry() {
    Cancel(retryTimer_);
    if (wanted_ && !context_) StartAttempt();
}

void TPulseLoop::OnAttemptTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                  void* userdata) {
    static_cast<TPulseLoop*>(userdata)->AttemptTimedOut();
}

void TPulseLoop::AttemptTimedOut() {
    Cancel(attemptTimer_);
    if (!context_ || ready_) return;
    Fail("pa_context_connect", kNoAnswer);
    ConnectionEnded({});  // keeps the message above
}

void TPulseLoop::OnSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                                void* userdata) {
    auto* self = static_cast<TPulseLoop*>(userdata);
    const std::vector<TClient*> clients = self->clients_;
    for (TClient* client : clients) client->PulseEvent(type, index);
}

bool TPulseLoop::WaitReady(pa_usec_t timeout, const std::function<bool()>& cancelled) {
    if (!loop_) return false;
    const unsigned failures = failures_;
    Connect();
    if (InLoopThread()) return ready_;
    WaitFor(timeout, [&] {
        return ready_ || failures_ != failures || !context_ || (cancelled && cancelled());
    });
    return ready_;
}

bool TPulseLoop::WaitFor(pa_usec_t timeout, const std::function<bool()>& done) {
    if (done()) return true;
    if (!loop_ || InLoopThread()) return false;
    Deadline deadline{loop_};
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), timeout);
    pa_mainloop_api* api = Api();
    pa_time_event* timer = api->time_new(api, &when, &OnDeadline, &deadline);
    bool ok;
    while (!(ok = done()) && !deadline.expired) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return ok;
}

void TPulseLoop::OnOperationState(pa_operation*, void* userdata) {
    static_cast<TPulseLoop*>(userdata)->Signal();
}

bool TPulseLoop::Wait(pa_operation* operation, pa_usec_t timeout, const char* call) {
    if (!operation) return Fail(call);
    pa_operation_set_state_callback(operation, &TPulseLoop::OnOperationState, this);
    WaitFor(timeout,
            [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !ready_; });
    const pa_operation_state_t state = pa_operation_get_state(operation);
    if (state == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation);
        Fail(call, ready_ ? kNoAnswer : "not connected");
    } else if (state != PA_OPERATION_DONE) {
        Fail(call);
    }
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

void TPulseLoop::Signal() {
    if (loop_) pa_threaded_mainloop_signal(loop_, 0);
}

void TPulseLoop::Interrupt() {
    if (!loop_) return;
    TLock lock(*this);
    Signal();
}

bool TPulseLoop::Fail(const char* call) {
    return Fail(call, context_ ? pa_strerror(pa_context_errno(context_)) : "not connected");
}

bool TPulseLoop::Fail(const char* call, const char* reason) {
    lastError_ = std::string(call) + ": " + reason;
    return false;
}

pa_time_event* TPulseLoop::After(pa_usec_t delay, pa_time_event_cb_t callback, void* userdata) {
    pa_mainloop_api* api = Api();
    if (!api) return nullptr;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), delay);
    return api->time_new(api, &when, callback, userdata);
}

void TPulseLoop::Cancel(pa_time_event*& timer) {
    if (!timer) return;
    Api()->time_free(timer);
    timer = nullptr;
}
