#include "timing/MsTimer.h"

#include <utility>

#include "platform/Exception.h"
#include "platform/timing/MMTimer.h"

TMsTimer::TMsTimer(QObject* owner) : TComponent(owner) {}

TMsTimer::~TMsTimer() { StopTimer(); }

void TMsTimer::SetEnabled(bool enabled) {
    if (Enabled_.load() == enabled) return;
    Enabled_.store(enabled);
    RestartTimer();
}

void TMsTimer::SetInterval(uint32_t interval) {
    if (Interval_.load() == interval) return;
    Interval_.store(interval);
    RestartTimer();
}

TNotifyEvent TMsTimer::OnTimer() const {
    std::lock_guard lock(handlerLock_);
    return OnTimer_ ? *OnTimer_ : TNotifyEvent();
}

void TMsTimer::SetOnTimer(TNotifyEvent handler) {
    auto next = handler ? std::make_shared<const TNotifyEvent>(std::move(handler)) : nullptr;
    {
        std::lock_guard lock(handlerLock_);
        OnTimer_ = std::move(next);
    }
    RestartTimer();
}

void TMsTimer::Loaded() {
    TComponent::Loaded();
    RestartTimer();
}

void TMsTimer::DoTimer() {
    std::shared_ptr<const TNotifyEvent> handler;
    {
        std::lock_guard lock(handlerLock_);
        handler = OnTimer_;
    }
    if (handler) (*handler)(this);
}

void TMsTimer::StopTimer() {
    {
        std::lock_guard lock(tickLock_);
        if (stopping_) return;
        stopping_ = true;
        liveId_ = 0;
        if (tickSource_ == 0) ticksDone_.Set();
    }
    // Wait before stopping the source: stopping waits for its callback without serving
    // anything, and a tick blocked on the main thread needs the main thread to go on.
    ticksDone_.WaitServing();
    Enabled_.store(false);
    RestartTimer();
    std::lock_guard lock(tickLock_);  // the last tick has let go of the object
}

void TMsTimer::RestartTimer() {
    if (TimerId_ != 0) {
        const uint32_t id = std::exchange(TimerId_, 0);
        bool underWay;
        {
            std::lock_guard lock(tickLock_);
            if (liveId_ == id) liveId_ = 0;
            underWay = tickSource_ == id;
            if (underWay) deferredKill_ = id;
        }
        // No further tick of it reaches DoTimer; only a tick just entering or leaving (which
        // holds nothing) can make this wait.
        if (!underWay) timeKillEvent(id);
    }
    bool assigned;
    {
        std::lock_guard lock(handlerLock_);
        assigned = OnTimer_ != nullptr;
    }
    if (Enabled_.load() && Interval_.load() != 0 && assigned) {
        const uint32_t interval = Interval_.load();
        TimerId_ = timeSetEvent(interval, interval, &TMsTimer::MsTimerProc,
                                reinterpret_cast<uintptr_t>(this), TIME_PERIODIC);
        if (TimerId_ == 0) throw EOutOfResources(QStringLiteral("タイマーを取得できません"));
        std::lock_guard lock(tickLock_);
        liveId_ = TimerId_;
    }
}

void TMsTimer::MsTimerProc(uint32_t timerId, uintptr_t user) {
    auto* self = reinterpret_cast<TMsTimer*>(user);
    {
        std::lock_guard lock(self->tickLock_);
        // A stopped source's ticks are not run, nor one that falls due while a stopped
        // source's last tick is still under way.
        if (self->stopping_ || timerId != self->liveId_ || self->tickSource_ != 0) return;
        self->tickSource_ = timerId;
    }
    self->DoTimer();
    // The last touch of the object: StopTimer may release it as soon as this lock is free.
    std::lock_guard lock(self->tickLock_);
    self->tickSource_ = 0;
    if (self->deferredKill_ == timerId) {
        self->deferredKill_ = 0;
        timeKillEvent(timerId);  // from its own callback: returns at once
    }
    if (self->stopping_) self->ticksDone_.Set();
}
