#pragma once
// One connection to the sound server: a threaded main loop and a context, owned together.
// While it is wanted (Connect), the connection is kept: when the server goes away, it is
// tried again from a timer that runs only while disconnected, and the users hear that it is
// back. Every wait for the server is bounded. No Qt here: the speech engine is built from
// this source too, with a loop of its own.
//
// Threads: the loop runs its own thread. Other threads take the lock (TLock) before they
// touch the context or anything the callbacks touch. What a thread asks of the server is sent
// by that thread itself when it lets go of its outermost lock (or before it waits), not by
// the loop's thread, which then sleeps until the server answers: callbacks the client library
// makes while it sends (an answer already there, a failure) run there. Every callback to a
// client runs with the lock held and InLoopThread() true, on the loop's thread or on one
// that is sending.

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>
#include <vector>

class TPulseLoop {
public:
    // The main loop itself (its events, thread and lock); private to the implementation.
    class TLoop;

    // A user of the connection. Called as the loop (see above), the lock held; never wait there.
    class TClient {
    public:
        // The context is ready: the first time, or again after the server was lost. Streams
        // of the lost connection are dead; subscriptions are already made again.
        virtual void PulseConnected(bool again) { (void)again; }
        // The connection has broken; the context and its streams are gone.
        virtual void PulseLost() {}
        // A subscription event of the masks asked for with Subscribe.
        virtual void PulseEvent(pa_subscription_event_type_t type, uint32_t index) {
            (void)type;
            (void)index;
        }

    protected:
        ~TClient() = default;
    };

    // Holds the loop's lock (it is recursive) for its lifetime.
    class TLock {
    public:
        explicit TLock(TPulseLoop& loop);
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

    private:
        TLoop* loop_;
    };

    // 'clientName' is the application name the server lists; 'threadName' names the thread.
    // The thread starts here; nothing connects before Connect.
    TPulseLoop(std::string clientName, const std::string& threadName);
    ~TPulseLoop();
    TPulseLoop(const TPulseLoop&) = delete;
    TPulseLoop& operator=(const TPulseLoop&) = delete;

    // False when the main loop could not be made; every other call then fails at once.
    bool Usable() const { return loop_ != nullptr; }

    // All of the following: the lock held.
    void Attach(TClient* client);
    // The client hears nothing more: its operations still under way are cancelled, so that
    // none of their callbacks runs after this returns.
    void Detach(TClient* client);
    // Takes an operation that 'client' started with itself (or anything it owns) as the
    // callback's data: the loop drops it when it has finished, and cancels it when the client
    // detaches. A null operation (the call failed) records 'call' as failed and returns false.
    bool Track(TClient* client, pa_operation* operation, const char* call);
    // Adds to the events asked for, now and on every later connection.
    void Subscribe(pa_subscription_mask_t mask);
    // How long an attempt waits for a server that took the connection but does not answer,
    // from the next attempt on (3 s unless set; tests set less).
    void SetAttemptTimeout(pa_usec_t timeout) { attemptTimeout_ = timeout; }

    // From now on the connection is wanted: an attempt starts at once unless one is under way
    // or the connection is up. Safe to repeat; a repeat while disconnected tries again now.
    void Connect();
    // Drops the connection and stops trying; the clients hear PulseLost if it was up.
    void Disconnect();
    bool Ready() const;
    // An attempt is under way: not ready yet, not failed yet.
    bool Connecting() const { return context_ && !ready_; }
    // The context while Ready, else null.
    pa_context* Context() const { return Ready() ? context_ : nullptr; }
    // Connects if needed and waits until ready, the attempt fails, 'timeout' passes or
    // 'cancelled' turns true (Interrupt wakes the wait to look). Never on the loop's thread.
    bool WaitReady(pa_usec_t timeout, const std::function<bool()>& cancelled = {});

    // Waits until 'done' holds or 'timeout' passes; false on time-out. Whoever makes 'done'
    // true signals (Signal, Interrupt or a callback through SignalFrom). Never on the loop's
    // thread: returns done() at once there.
    bool WaitFor(pa_usec_t timeout, const std::function<bool()>& done);
    // Waits for an operation to finish and drops it; false when it failed, timed out or the
    // connection broke (then it is cancelled, so that its callback never runs after this).
    // 'call' names the operation for LastError; a null operation fails at once.
    bool Wait(pa_operation* operation, pa_usec_t timeout, const char* call);
    // Wakes the waiters so that they look again; the lock held (loop thread or another).
    void Signal();
    // The same from any thread, the lock not held.
    void Interrupt();

    // Records that 'call' failed, with the context's error or the reason given, and returns
    // false.
    bool Fail(const char* call);
    bool Fail(const char* call, const char* reason);
    // "<call>: <reason>" of the last failure, or empty.
    const std::string& LastError() const { return lastError_; }

    // A one-shot timer on the loop's thread; the lock held. Cancel frees it (also from its own
    // callback) and clears the pointer.
    pa_time_event* After(pa_usec_t delay, pa_time_event_cb_t callback, void* userdata);
    void Cancel(pa_time_event*& timer);
    // Sets a timer made by After to go off 'delay' from now, also one that has gone off; false
    // for a null one.
    bool Restart(pa_time_event* timer, pa_usec_t delay);
    pa_mainloop_api* Api() const;
    bool InLoopThread() const;

private:
    static void OnContextState(pa_context* context, void* userdata);
    static void OnSubscription(pa_context* context, pa_subscription_event_type_t type,
                               uint32_t index, void* userdata);
    static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    static void OnAttemptTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                 void* userdata);
    static void OnOperationState(pa_operation* operation, void* userdata);
    static void OnTrackedState(pa_operation* operation, void* userdata);

    void StartAttempt();
    void ContextStateChanged();
    void ConnectionEnded(const std::string& why);
    void DropContext();
    void ScheduleRetry();
    void Retry();
    void AttemptTimedOut();

    TLoop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string clientName_;
    std::vector<TClient*> clients_;
    struct TTracked {
        TClient* client;
        pa_operation* operation;
    };
    std::vector<TTracked> tracked_;  // operations under way, each with one reference of ours
    void Untrack(TClient* client);
    pa_subscription_mask_t mask_ = PA_SUBSCRIPTION_MASK_NULL;
    bool wanted_ = false;
    bool everReady_ = false;
    bool ready_ = false;
    unsigned failures_ = 0;  // attempts that ended without a connection, and losses
    pa_usec_t retryDelay_ = 0;
    pa_time_event* retryTimer_ = nullptr;
    pa_time_event* attemptTimer_ = nullptr;
    pa_usec_t attemptTimeout_ = 3 * PA_USEC_PER_SEC;  // a server that never answers
    std::string lastError_;
};
