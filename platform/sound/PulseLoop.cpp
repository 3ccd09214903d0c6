#include "platform/sound/PulseLoop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// After a lost connection the first attempt comes soon, later ones less often: a server that
// is restarted is back within a second or two, one that is gone for good costs a wake-up
// every few seconds, and nothing at all while connected.
constexpr pa_usec_t kRetryFirst = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryMax = 3 * PA_USEC_PER_SEC;
constexpr const char* kNoAnswer = "no answer from the server";
constexpr pa_usec_t kForever = std::numeric_limits<pa_usec_t>::max();
// The client library marks a time of its monotonic clock with this bit of tv_usec; it does
// so only on its own loops, but a time so marked is taken as what it says.
constexpr long kMonotonicMark = 1L << 30;

pa_usec_t MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return pa_usec_t(now.tv_sec) * PA_USEC_PER_SEC + pa_usec_t(now.tv_nsec) / 1000;
}

pa_usec_t WallNow() {
    timeval now;
    gettimeofday(&now, nullptr);
    return pa_usec_t(now.tv_sec) * PA_USEC_PER_SEC + pa_usec_t(now.tv_usec);
}

// The client library gives its times by the wall clock; the loop keeps them by the monotonic
// one, so that a clock set back or forward moves no timer already set.
pa_usec_t ToMonotonic(const timeval& when) {
    if (when.tv_usec & kMonotonicMark)
        return pa_usec_t(when.tv_sec) * PA_USEC_PER_SEC + pa_usec_t(when.tv_usec & ~kMonotonicMark);
    const int64_t wall = int64_t(when.tv_sec) * int64_t(PA_USEC_PER_SEC) + int64_t(when.tv_usec);
    const int64_t mono = int64_t(MonotonicNow()) + (wall - int64_t(WallNow()));
    return mono < 0 ? 0 : pa_usec_t(mono);
}

timeval ToWall(pa_usec_t mono) {
    const int64_t wall = int64_t(WallNow()) + (int64_t(mono) - int64_t(MonotonicNow()));
    timeval tv;
    tv.tv_sec = time_t(wall / int64_t(PA_USEC_PER_SEC));
    tv.tv_usec = suseconds_t(wall % int64_t(PA_USEC_PER_SEC));
    return tv;
}

short ToPoll(pa_io_event_flags_t flags) {
    return short(((flags & PA_IO_EVENT_INPUT) ? POLLIN : 0) |
                 ((flags & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0));
}

pa_io_event_flags_t FromPoll(short revents) {
    unsigned flags = PA_IO_EVENT_NULL;
    if (revents & POLLIN) flags |= PA_IO_EVENT_INPUT;
    if (revents & POLLOUT) flags |= PA_IO_EVENT_OUTPUT;
    if (revents & POLLHUP) flags |= PA_IO_EVENT_HANGUP;
    if (revents & (POLLERR | POLLNVAL)) flags |= PA_IO_EVENT_ERROR;
    return pa_io_event_flags_t(flags);
}

}  // namespace

// The events of the loop's interface. An event freed is only marked: it is deleted by the
// loop's thread between two passes, so that no pass nor poll holds a pointer to freed memory.
struct pa_io_event {
    TPulseLoop::TLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
    pa_io_event_flags_t polled = PA_IO_EVENT_NULL;  // what the loop's thread sleeps on
};

struct pa_time_event {
    TPulseLoop::TLoop* loop;
    bool enabled;
    pa_usec_t when;  // monotonic
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_defer_event {
    TPulseLoop::TLoop* loop;
    bool enabled;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

// A main loop on a thread of its own, with a recursive lock. The client library only queues
// what it is asked to send and enables a deferred event to write it; a thread other than the
// loop's that enabled one runs it itself when it lets go of the lock, so that the loop's
// thread is not woken to write and then woken again by the answer. The loop's thread is woken
// (an eventfd) only when what it sleeps on no longer holds: a new or changed watch, an
// earlier timer, a deferred event still to run.
class TPulseLoop::TLoop {
public:
    explicit TLoop(const std::string& threadName);
    ~TLoop();
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;
    bool Running() const { return thread_.joinable(); }

    void Lock();
    void Unlock();
    // Runs what this thread asked for, then wakes the loop's thread if it must look again;
    // the lock held, not on the loop's thread.
    void Settle();
    // Lets go of the lock (whatever its depth) until Signal or 'deadline' (monotonic);
    // false at the deadline.
    bool WaitUntil(pa_usec_t deadline);
    void Signal() { cond_.notify_all(); }
    bool InThread() const { return std::this_thread::get_id() == threadId_ || acting_ == this; }
    pa_mainloop_api* Api() { return &api_; }
    pa_time_event* TimeAt(pa_usec_t when, pa_time_event_cb_t callback, void* userdata);

private:
    static pa_io_event* IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t callback, void* userdata);
    static void IoEnable(pa_io_event* e, pa_io_event_flags_t events) { e->events = events; }
    static void IoFree(pa_io_event* e) { e->dead = true; }
    static void IoSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; }
    static pa_time_event* TimeNew(pa_mainloop_api* api, const struct timeval* tv,
                                  pa_time_event_cb_t callback, void* userdata);
    static void TimeRestart(pa_time_event* e, const struct timeval* tv);
    static void TimeFree(pa_time_event* e) { e->dead = true; }
    static void TimeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; }
    static pa_defer_event* DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                    void* userdata);
    static void DeferEnable(pa_defer_event* e, int enable) { e->enabled = enable != 0; }
    static void DeferFree(pa_defer_event* e) { e->dead = true; }
    static void DeferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) {
        e->destroy = cb;
    }
    static void Quit(pa_mainloop_api* api, int retval);

    void Run();
    void Cleanup();
    bool RunDeferred();
    bool RunWritable();
    void RunTimers();
    void RunIo(const std::vector<pollfd>& fds, const std::vector<pa_io_event*>& watched);
    pa_usec_t NextTimer() const;
    bool SleepOutdated() const;
    void Wake();

    pa_mainloop_api api_{};
    std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::thread thread_;
    std::thread::id threadId_;
    int wakeFd_ = -1;
    bool quit_ = false;
    bool settling_ = false;
    // While the loop's thread sleeps in poll: until when, and whether it was woken since.
    bool polling_ = false;
    pa_usec_t pollDeadline_ = kForever;
    bool woken_ = false;
    std::vector<pa_io_event*> ios_;
    std::vector<pa_time_event*> times_;
    std::vector<pa_defer_event*> defers_;
    // The loop this thread runs callbacks for, as the loop's thread would, while it settles.
    static thread_local const TLoop* acting_;
};

thread_local const TPulseLoop::TLoop* TPulseLoop::TLoop::acting_ = nullptr;

TPulseLoop::TLoop::TLoop(const std::string& threadName) {
    api_.userdata = this;
    api_.io_new = &IoNew;
    api_.io_enable = &IoEnable;
    api_.io_free = &IoFree;
    api_.io_set_destroy = &IoSetDestroy;
    api_.time_new = &TimeNew;
    api_.time_restart = &TimeRestart;
    api_.time_free = &TimeFree;
    api_.time_set_destroy = &TimeSetDestroy;
    api_.defer_new = &DeferNew;
    api_.defer_enable = &DeferEnable;
    api_.defer_free = &DeferFree;
    api_.defer_set_destroy = &DeferSetDestroy;
    api_.quit = &Quit;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    // Signals go to the program's other threads, as they would without this one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The thread starts by taking the lock: it knows its own id by then.
    std::lock_guard starting(mutex_);
    try {
        thread_ = std::thread([this, name = threadName.substr(0, 15)] {
            pthread_setname_np(pthread_self(), name.c_str());
            Run();
        });
        threadId_ = thread_.get_id();
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TPulseLoop::TLoop::~TLoop() {
    if (thread_.joinable()) {
        Lock();
        quit_ = true;
        Wake();
        Unlock();
        thread_.join();
    }
    const auto destroyAll = [this](auto& events) {
        for (auto* e : events) {
            if (e->destroy) e->destroy(&api_, e, e->userdata);
            delete e;
        }
    };
    destroyAll(ios_);
    destroyAll(times_);
    destroyAll(defers_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void TPulseLoop::TLoop::Lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

void TPulseLoop::TLoop::Unlock() {
    if (depth_ > 1) {
        --depth_;
        return;
    }
    if (!InThread()) Settle();
    depth_ = 0;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

void TPulseLoop::TLoop::Settle() {
    if (settling_) return;
    settling_ = true;
    const TLoop* outer = acting_;
    acting_ = this;
    // A callback may ask for more; what is still wanted after a few rounds is the loop's.
    for (int round = 0; round < 4; ++round) {
        const bool ran = RunDeferred();
        if (!(RunWritable() || ran)) break;
    }
    acting_ = outer;
    settling_ = false;
    if (SleepOutdated()) Wake();
}

bool TPulseLoop::TLoop::WaitUntil(pa_usec_t deadline) {
    const int depth = depth_;
    depth_ = 0;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    const pa_usec_t now = MonotonicNow();
    const bool signalled =
        now < deadline && cond_.wait_for(lock, std::chrono::microseconds(deadline - now)) ==
                              std::cv_status::no_timeout;
    lock.release();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = depth;
    return signalled;
}

pa_io_event* TPulseLoop::TLoop::IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                                      pa_io_event_cb_t callback, void* userdata) {
    auto* loop = static_cast<TLoop*>(api->userdata);
    auto* e = new pa_io_event{loop, fd, events, callback, userdata};
    loop->ios_.push_back(e);
    return e;
}

pa_time_event* TPulseLoop::TLoop::TimeAt(pa_usec_t when, pa_time_event_cb_t callback,
                                         void* userdata) {
    auto* e = new pa_time_event{this, true, when, callback, userdata};
    times_.push_back(e);
    return e;
}

pa_time_event* TPulseLoop::TLoop::TimeNew(pa_mainloop_api* api, const struct timeval* tv,
                                          pa_time_event_cb_t callback, void* userdata) {
    auto* loop = static_cast<TLoop*>(api->userdata);
    pa_time_event* e = loop->TimeAt(tv ? ToMonotonic(*tv) : 0, callback, userdata);
    e->enabled = tv != nullptr;
    return e;
}

void TPulseLoop::TLoop::TimeRestart(pa_time_event* e, const struct timeval* tv) {
    e->enabled = tv != nullptr;
    if (tv) e->when = ToMonotonic(*tv);
}

pa_defer_event* TPulseLoop::TLoop::DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                            void* userdata) {
    auto* loop = static_cast<TLoop*>(api->userdata);
    auto* e = new pa_defer_event{loop, true, callback, userdata};
    loop->defers_.push_back(e);
    return e;
}

void TPulseLoop::TLoop::Quit(pa_mainloop_api* api, int) {
    auto* loop = static_cast<TLoop*>(api->userdata);
    loop->quit_ = true;
    loop->Wake();
}

// The loop's thread, which holds the lock except while it sleeps in poll.
void TPulseLoop::TLoop::Run() {
    Lock();
    std::vector<pollfd> fds;
    std::vector<pa_io_event*> watched;
    while (!quit_) {
        Cleanup();
        RunDeferred();
        RunTimers();
        if (quit_) break;
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        watched.assign(1, nullptr);
        for (pa_io_event* e : ios_) {
            if (e->dead || ToPoll(e->events) == 0) continue;
            e->polled = e->events;
            fds.push_back(pollfd{e->fd, ToPoll(e->events), 0});
            watched.push_back(e);
        }
        const bool deferred = std::any_of(defers_.begin(), defers_.end(),
                                          [](pa_defer_event* e) { return !e->dead && e->enabled; });
        pollDeadline_ = deferred ? 0 : NextTimer();
        const pa_usec_t now = MonotonicNow();
        timespec wait{};
        if (pollDeadline_ > now && pollDeadline_ != kForever) {
            const pa_usec_t left = pollDeadline_ - now;
            wait.tv_sec = time_t(left / PA_USEC_PER_SEC);
            wait.tv_nsec = long(left % PA_USEC_PER_SEC) * 1000;
        }
        polling_ = true;
        depth_ = 0;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
        const int ready =
            ppoll(fds.data(), fds.size(), pollDeadline_ == kForever ? nullptr : &wait, nullptr);
        Lock();
        polling_ = false;
        for (pa_io_event* e : ios_) e->polled = PA_IO_EVENT_NULL;
        if (woken_) {
            uint64_t count;
            while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            woken_ = false;
        }
        RunTimers();
        if (ready > 0) RunIo(fds, watched);
    }
    Cleanup();
    Unlock();
}

void TPulseLoop::TLoop::Cleanup() {
    auto reap = [this](auto& events) {
        std::erase_if(events, [this](auto* e) {
            if (!e->dead) return false;
            if (e->destroy) e->destroy(&api_, e, e->userdata);
            delete e;
            return true;
        });
    };
    reap(ios_);
    reap(times_);
    reap(defers_);
}

// Each deferred event enabled now runs once; true when one ran. By index: a callback may add
// events.
bool TPulseLoop::TLoop::RunDeferred() {
    bool ran = false;
    for (std::size_t i = 0; i < defers_.size(); ++i) {
        pa_defer_event* e = defers_[i];
        if (e->dead || !e->enabled) continue;
        e->callback(&api_, e, e->userdata);
        ran = true;
    }
    return ran;
}

// While the loop's thread sleeps: a watch that now asks only in addition to be told when it
// may write (the client library asks so after each write to its socket) is answered here when
// the socket takes more, so that the loop's thread need not wake for it. Nothing is read here.
bool TPulseLoop::TLoop::RunWritable() {
    if (!polling_) return false;
    bool ran = false;
    for (std::size_t i = 0; i < ios_.size(); ++i) {
        pa_io_event* e = ios_[i];
        if (e->dead || (e->events & ~e->polled) != PA_IO_EVENT_OUTPUT) continue;
        pollfd probe{e->fd, POLLOUT, 0};
        if (poll(&probe, 1, 0) != 1 || !(probe.revents & POLLOUT)) continue;
        e->callback(&api_, e, e->fd, PA_IO_EVENT_OUTPUT, e->userdata);
        ran = true;
    }
    return ran;
}

void TPulseLoop::TLoop::RunTimers() {
    const pa_usec_t now = MonotonicNow();
    for (std::size_t i = 0; i < times_.size(); ++i) {
        pa_time_event* e = times_[i];
        if (e->dead || !e->enabled || e->when > now) continue;
        e->enabled = false;  // one-shot unless the callback sets it again
        const timeval tv = ToWall(e->when);
        e->callback(&api_, e, &tv, e->userdata);
    }
}

void TPulseLoop::TLoop::RunIo(const std::vector<pollfd>& fds,
                              const std::vector<pa_io_event*>& watched) {
    for (std::size_t i = 1; i < fds.size(); ++i) {
        pa_io_event* e = watched[i];
        if (e->dead || fds[i].revents == 0) continue;
        // What is no longer asked for (a thread answered it meanwhile) is not reported.
        const auto flags = pa_io_event_flags_t(
            FromPoll(fds[i].revents) & (e->events | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR));
        if (flags != PA_IO_EVENT_NULL) e->callback(&api_, e, e->fd, flags, e->userdata);
    }
}

pa_usec_t TPulseLoop::TLoop::NextTimer() const {
    pa_usec_t next = kForever;
    for (const pa_time_event* e : times_)
        if (!e->dead && e->enabled) next = std::min(next, e->when);
    return next;
}

// The loop's thread sleeps on what no longer holds.
bool TPulseLoop::TLoop::SleepOutdated() const {
    if (!polling_ || woken_) return false;
    for (const pa_io_event* e : ios_)
        if (e->dead ? e->polled != PA_IO_EVENT_NULL : ToPoll(e->events) != ToPoll(e->polled))
            return true;
    for (const pa_defer_event* e : defers_)
        if (!e->dead && e->enabled) return true;
    return NextTimer() < pollDeadline_;
}

void TPulseLoop::TLoop::Wake() {
    if (!polling_ || woken_) return;
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    woken_ = true;
}

TPulseLoop::TLock::TLock(TPulseLoop& loop) : loop_(loop.loop_) {
    if (loop_) loop_->Lock();
}

TPulseLoop::TLock::~TLock() {
    if (loop_) loop_->Unlock();
}

TPulseLoop::TPulseLoop(std::string clientName, const std::string& threadName)
    : clientName_(std::move(clientName)) {
    loop_ = new TLoop(threadName);
    if (!loop_->Running()) {
        Fail("the sound server's thread", "could not be started");
        delete loop_;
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
    delete loop_;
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

pa_mainloop_api* TPulseLoop::Api() const { return loop_ ? loop_->Api() : nullptr; }

bool TPulseLoop::InLoopThread() const { return loop_ && loop_->InThread(); }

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
    const pa_usec_t deadline = MonotonicNow() + timeout;
    for (;;) {
        // What this thread has asked for goes out before it sleeps.
        loop_->Settle();
        if (done()) return true;
        if (!loop_->WaitUntil(deadline)) return done();
    }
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
    if (loop_) loop_->Signal();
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
    return loop_ ? loop_->TimeAt(MonotonicNow() + delay, callback, userdata) : nullptr;
}

bool TPulseLoop::Restart(pa_time_event* timer, pa_usec_t delay) {
    if (!timer || timer->dead) return false;
    timer->enabled = true;
    timer->when = MonotonicNow() + delay;
    // A thread other than the loop's wakes it on letting go of the lock if it now sleeps too
    // long (Settle).
    return true;
}

void TPulseLoop::Cancel(pa_time_event*& timer) {
    if (!timer) return;
    Api()->time_free(timer);
    timer = nullptr;
}
