#include "platform/timing/SyncObjs.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>

TWaitable::TWaitable(bool manualReset, bool initialState)
    : manualReset_(manualReset), signalled_(initialState) {}

TWaitable::~TWaitable() = default;

uint32_t TWaitable::Wait(uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds == INFINITE) {
        changed_.wait(lock, [this] { return signalled_; });
    } else {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!changed_.wait_until(lock, deadline, [this] { return signalled_; }))
            return WAIT_TIMEOUT;
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
}

uint32_t TWaitable::WaitServing() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return Wait(INFINITE);

    // A local event loop that Signal() quits through a queued call: the wait sleeps in the
    // event dispatcher, so whatever other threads post to the main thread is delivered.
    QEventLoop loop;
    std::unique_lock lock(mutex_);
    while (!signalled_) {
        servingLoops_.push_back(&loop);
        lock.unlock();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        lock.lock();
        std::erase(servingLoops_, &loop);
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
}

void TWaitable::Signal() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        // Posted under the lock: a loop is only destroyed after it has left servingLoops_.
        for (QEventLoop* loop : servingLoops_)
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    // Woken after the lock is free: a waiter woken under it would at once sleep again on
    // the lock, and wake the signalling thread's CPU twice for one signal.
    changed_.notify_all();
}

void TWaitable::Unsignal() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

THandle CreateEventA(const void*, bool manualReset, bool initialState, const char* name) {
    if (name && *name) return nullptr;
    auto* event = new TEvent(manualReset, initialState);
    event->closable_ = true;
    return event;
}

bool SetEvent(THandle event) {
    auto* e = dynamic_cast<TEvent*>(event);
    if (!e) return false;
    e->Set();
    return true;
}

bool ResetEvent(THandle event) {
    auto* e = dynamic_cast<TEvent*>(event);
    if (!e) return false;
    e->Reset();
    return true;
}

uint32_t WaitForSingleObject(THandle handle, uint32_t milliseconds) {
    return handle ? handle->Wait(milliseconds) : WAIT_FAILED;
}

bool CloseHandle(THandle handle) {
    if (!handle || !handle->closable_) return false;
    delete handle;
    return true;
}

namespace {

// Nice values of the seven levels, from idle to time-critical.
constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};

TThreadPriority LevelOfNice(int nice) {
    int best = tpNormal;
    for (int level = tpIdle; level <= tpTimeCritical; ++level)
        if (std::abs(kNice[level] - nice) < std::abs(kNice[best] - nice)) best = level;
    return static_cast<TThreadPriority>(best);
}

}  // namespace

TThread::~TThread() {
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
}

void TThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread(&TThread::Run, this);
}

void TThread::Run() {
    {
        std::lock_guard lock(priorityMutex_);
        tid_ = gettid();
        state_ = kRunning;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
        const TThreadPriority wanted = priority_;
        if (errno == 0) priority_ = LevelOfNice(nice);
        if (priorityPending_) ApplyPriority(wanted);
    }
    try {
        Execute();
    } catch (...) {
        std::lock_guard lock(priorityMutex_);
        fatal_ = std::current_exception();
    }
    {
        // From here on the thread id may be reused: no priority is applied to it any more.
        std::lock_guard lock(priorityMutex_);
        state_ = kEnded;
    }
    ended_.Set();
}

bool TThread::Finished() { return ended_.Wait(0) == WAIT_OBJECT_0; }

TThreadPriority TThread::Priority() const {
    std::lock_guard lock(priorityMutex_);
    return priority_;
}

void TThread::SetPriority(TThreadPriority priority) {
    if (priority < tpIdle || priority > tpTimeCritical) return;
    std::lock_guard lock(priorityMutex_);
    if (state_ == kRunning) {
        ApplyPriority(priority);
    } else if (state_ == kNotRunning) {
        priority_ = priority;
        priorityPending_ = true;
    }  // an ended thread has no priority left to change
}

bool TThread::ApplyPriority(TThreadPriority priority) {
    priorityPending_ = false;
    // On Linux the nice value belongs to the thread named by its id.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), kNice[priority]) != 0) return false;
    priority_ = priority;
    return true;
}

void TThread::WaitFor() {
    if (!thread_.joinable()) return;
    ended_.WaitServing();
    thread_.join();
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(priorityMutex_);
    return fatal_;
}

namespace {

// The kernel's scheduling attributes (the first version of the layout; the C library here
// declares neither the structure nor the calls).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};
constexpr uint64_t kResetOnFork = 0x01;

}  // namespace

bool AskForShortTurns(bool wanted) {
    // The shortest turn the kernel grants; a pass of the event loop takes a few of them.
    constexpr uint64_t kTurnNs = 100'000;
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
    if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return false;
    attr.size = sizeof attr;
    // Policy and nice value as read, no utilisation limits; while the turns are short, what
    // this thread starts begins with the usual ones.
    attr.flags = wanted ? kResetOnFork : 0;
    attr.runtime = wanted ? kTurnNs : 0;  // 0: the kernel's own length
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

uint64_t TurnOfThisThreadNs() {
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return 0;
    return attr.runtime;
}
