#pragma once
// A timer whose OnTimer runs on a worker thread of its own, at a priority the owner picks.
// The periodic source's callback only signals the worker's wake-up event, so ticks that
// come while the handler still runs merge into one. The handler never runs on the main
// thread: work for the window must be handed over by the handler itself.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/timing/SyncObjs.h"

class TThreadTimer;

// The worker: waits for the wake-up event and calls its timer's handler.
class TMsecThread : public TThread {
public:
    explicit TMsecThread(TThreadTimer* ownerTimer) : OwnerTimer_(ownerTimer) {}

protected:
    void Execute() override;

private:
    TThreadTimer* const OwnerTimer_;  // not owned
};

class TThreadTimer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(uint Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(TThreadPriority Priority READ Priority WRITE SetPriority)

public:
    explicit TThreadTimer(QObject* owner = nullptr);
    ~TThreadTimer() override;

    // Writing a new value restarts the period; writing the current one does nothing.
    // Property writes may come from the main thread and from the handler on the worker.
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Milliseconds; 0 runs no source.
    uint32_t Interval() const;
    void SetInterval(uint32_t interval);
    // Every write restarts the period, also of the handler already set. Called on the
    // worker thread with this timer as sender.
    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);
    // The worker thread's priority; the period is not touched.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority priority);

    void Loaded() override;

    // How long destruction waits for the worker before it serves the main thread's posted
    // work while waiting on (5000 ms); tests shorten it.
    static void SetTerminateWait(uint32_t milliseconds);

private:
    friend class TMsecThread;
    using Handler = std::shared_ptr<const TNotifyEvent>;

    static void ThreadTimerProc(uint32_t timerId, uintptr_t user);
    void RestartTimer();  // with Lock_ held
    Handler CurrentHandler() const;

    uint32_t TimerId_ = 0;
    bool Enabled_ = true;
    uint32_t Interval_ = 1000;
    Handler OnTimer_;  // replaced as a whole, so the worker never sees half of two handlers
    THandle WakeEvent_ = nullptr;
    std::unique_ptr<TMsecThread> Worker_;
    mutable std::mutex Lock_;  // property writes and restarts, from either thread
};
