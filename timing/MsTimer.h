#pragma once
// A timer whose OnTimer runs straight from the periodic source's callback, on the source's
// timer thread: no thread switch and no queue in between, so handlers stay short and hand
// work for the window over themselves. Write the properties on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/timing/SyncObjs.h"

class TMsTimer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(uint Interval READ Interval WRITE SetInterval)

public:
    explicit TMsTimer(QObject* owner = nullptr);
    ~TMsTimer() override;

    // Writing a new value restarts the period; writing the current one does nothing. A
    // start the platform refuses leaves Enabled as written and throws EOutOfResources.
    // A write returns without waiting for a tick under way, which may still finish; no tick
    // of the stopped source starts afterwards.
    bool Enabled() const { return Enabled_.load(); }
    void SetEnabled(bool enabled);
    // Milliseconds; 0 runs no source.
    uint32_t Interval() const { return Interval_.load(); }
    void SetInterval(uint32_t interval);
    // Every write restarts the period, also of the handler already set. Called on the
    // timer thread with this timer as sender.
    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);

    void Loaded() override;

    // Runs on the timer thread at every tick: calls OnTimer if one is set.
    virtual void DoTimer();

protected:
    // Stops the ticks for good: no tick starts afterwards, and one under way has returned
    // (the main thread's posted work is served meanwhile, so a tick blocked on the main
    // thread can finish). The destructor does it; a descendant that overrides DoTimer
    // calls it first in its own destructor, before its part of the object goes away.
    void StopTimer();

private:
    static void MsTimerProc(uint32_t timerId, uintptr_t user);
    void RestartTimer();

    uint32_t TimerId_ = 0;  // main thread
    std::atomic<bool> Enabled_{true};
    std::atomic<uint32_t> Interval_{1000};
    std::shared_ptr<const TNotifyEvent> OnTimer_;  // replaced as a whole
    mutable std::mutex handlerLock_;               // OnTimer_, read on the timer thread

    // Ticks and the sources they come from. A write that stops a source whose tick is under
    // way does not wait for it (the tick may be waiting for the main thread): it only stops
    // further ticks, and the tick stops its own source as it leaves.
    std::mutex tickLock_;        // the fields below
    uint32_t liveId_ = 0;        // the source whose ticks reach DoTimer
    uint32_t tickSource_ = 0;    // the source of the tick under way; 0 when none
    uint32_t deferredKill_ = 0;  // a stopped source its tick under way is to kill
    bool stopping_ = false;
    TEvent ticksDone_{true, false};
};
