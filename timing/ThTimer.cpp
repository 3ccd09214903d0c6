#include "timing/ThTimer.h"

#include <sched.h>

#include <QThread>
#include <atomic>
#include <utility>

#include "platform/Exception.h"
#include "platform/timing/MMTimer.h"

namespace {
std::atomic<uint32_t> terminateWait{5000};
}

void TMsecThread::Execute() {
    // Woken by the timer thread, the worker would often take that thread's processor from
    // it a few microseconds before it sleeps anyway, a second switch for one tick. As a
    // batch thread it does not preempt on wake-up; its nice value (Priority) is kept.
    const sched_param batch{};
    sched_setscheduler(0, SCHED_BATCH, &batch);
    while (!Terminated()) {
        if (WaitForSingleObject(OwnerTimer_->WakeEvent_, INFINITE) != WAIT_OBJECT_0) return;
        const TThreadTimer::Handler handler = OwnerTimer_->CurrentHandler();
        // An exception from the handler ends this thread for good (TThread keeps it).
        if (handler && !Terminated()) (*handler)(OwnerTimer_);
    }
}

TThreadTimer::TThreadTimer(QObject* owner) : TComponent(owner) {
    WakeEvent_ = CreateEventA(nullptr, false, false, nullptr);
    Worker_ = std::make_unique<TMsecThread>(this);
    try {
        Worker_->Start();
    } catch (...) {
        Worker_.reset();
        CloseHandle(WakeEvent_);
        throw;
    }
}

TThreadTimer::~TThreadTimer() {
    Worker_->Terminate();
    SetEvent(WakeEvent_);
    // First a plain wait; a handler still blocked on the main thread after it is served by
    // the second wait, which keeps delivering the main thread's posted work.
    WaitForSingleObject(Worker_->Handle(), terminateWait.load());
    Worker_->WaitFor();
    {
        std::lock_guard lock(Lock_);
        Enabled_ = false;
        RestartTimer();
    }
    Worker_.reset();
    CloseHandle(WakeEvent_);
}

void TThreadTimer::SetTerminateWait(uint32_t milliseconds) { terminateWait.store(milliseconds); }

bool TThreadTimer::Enabled() const {
    std::lock_guard lock(Lock_);
    return Enabled_;
}

void TThreadTimer::SetEnabled(bool enabled) {
    std::lock_guard lock(Lock_);
    if (Enabled_ == enabled) return;
    Enabled_ = enabled;
    RestartTimer();
}

uint32_t TThreadTimer::Interval() const {
    std::lock_guard lock(Lock_);
    return Interval_;
}

void TThreadTimer::SetInterval(uint32_t interval) {
    std::lock_guard lock(Lock_);
    if (Interval_ == interval) return;
    Interval_ = interval;
    RestartTimer();
}

TNotifyEvent TThreadTimer::OnTimer() const {
    const Handler handler = CurrentHandler();
    return handler ? *handler : TNotifyEvent();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
    Handler next = handler ? std::make_shared<const TNotifyEvent>(std::move(handler)) : nullptr;
    std::lock_guard lock(Lock_);
    OnTimer_ = std::move(next);
    RestartTimer();
}

TThreadTimer::Handler TThreadTimer::CurrentHandler() const {
    std::lock_guard lock(Lock_);
    return OnTimer_;
}

TThreadPriority TThreadTimer::Priority() const { return Worker_->Priority(); }

void TThreadTimer::SetPriority(TThreadPriority priority) { Worker_->SetPriority(priority); }

void TThreadTimer::Loaded() {
    TComponent::Loaded();
    std::lock_guard lock(Lock_);
    RestartTimer();
}

void TThreadTimer::RestartTimer() {
    // A designer never runs the source. Off the main thread this is a handler's write, and
    // handlers only run when a source does, so the design state need not be read there.
    if (QThread::currentThread() == thread() && IsDesigning()) return;
    if (TimerId_ != 0) {
        timeKillEvent(TimerId_);
        TimerId_ = 0;
    }
    if (Enabled_ && Interval_ != 0 && OnTimer_) {
        TimerId_ = timeSetEvent(Interval_, Interval_, &TThreadTimer::ThreadTimerProc,
                                reinterpret_cast<uintptr_t>(this), TIME_PERIODIC);
        if (TimerId_ == 0) {
            Enabled_ = false;
            throw EOutOfResources(QStringLiteral("タイマーを取得できません"));
        }
    }
}

void TThreadTimer::ThreadTimerProc(uint32_t, uintptr_t user) {
    SetEvent(reinterpret_cast<TThreadTimer*>(user)->WakeEvent_);
}
