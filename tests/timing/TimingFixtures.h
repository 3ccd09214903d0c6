#pragma once
// Test doubles for the timers: a periodic source driven by hand, a gate that holds a
// handler until the test opens it, and a log of handler calls that can be waited on.

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timing/MMTimer.h"

// Stands in for the system's periodic source while it lives. Tick() makes every running
// source call back once, on the caller's thread.
class FakePeriodicSource : public TPeriodicSource {
public:
    struct Start {
        uint32_t delay, resolution;
        uintptr_t user;
        uint32_t flags;
    };

    FakePeriodicSource() : previous_(SetPeriodicSource(this)) {}
    ~FakePeriodicSource() override { SetPeriodicSource(previous_); }

    uint32_t SetEvent(uint32_t delay, uint32_t resolution, TTimeCallback callback, uintptr_t user,
                      uint32_t flags) override {
        std::lock_guard lock(mutex_);
        if (refuse_) return 0;
        starts_.push_back({delay, resolution, user, flags});
        live_[nextId_] = {callback, user};
        return nextId_++;
    }
    uint32_t KillEvent(uint32_t timerId) override {
        std::lock_guard lock(mutex_);
        ++kills_;
        return live_.erase(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
    }

    void Tick() {
        std::vector<std::pair<uint32_t, Live>> live;
        {
            std::lock_guard lock(mutex_);
            live.assign(live_.begin(), live_.end());
        }
        for (auto& [id, source] : live) source.callback(id, source.user);
    }
    void Refuse(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    int Starts() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(starts_.size());
    }
    Start LastStart() {
        std::lock_guard lock(mutex_);
        return starts_.back();
    }
    int Kills() {
        std::lock_guard lock(mutex_);
        return kills_;
    }
    int Running() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(live_.size());
    }

private:
    struct Live {
        TTimeCallback callback;
        uintptr_t user;
    };
    TPeriodicSource* previous_;
    std::mutex mutex_;
    std::vector<Start> starts_;
    std::map<uint32_t, Live> live_;
    uint32_t nextId_ = 1;
    int kills_ = 0;
    bool refuse_ = false;
};

// Holds whoever calls Pass() until Open().
class Gate {
public:
    void Pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    // Pass() for at most 'timeout'; false when the gate stayed shut.
    bool PassFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        const bool opened = changed_.wait_for(lock, timeout, [this] { return open_; });
        --waiting_;
        return opened;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once someone waits at the gate (false after 'timeout').
    bool AwaitWaiter(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Handler calls as they come: the thread and the sender of each, and how many overlapped.
class CallLog {
public:
    void Enter(const void* sender) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        senders_.push_back(sender);
        if (++inside_ > maxInside_) maxInside_ = inside_;
        changed_.notify_all();
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        --inside_;
        ++returned_;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(threads_.size());
    }
    int Returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    int MaxInside() {
        std::lock_guard lock(mutex_);
        return maxInside_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<const void*> Senders() {
        std::lock_guard lock(mutex_);
        return senders_;
    }
    // True once 'n' calls have begun (false after 'timeout').
    bool AwaitCalls(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return threads_.size() >= size_t(n); });
    }
    // True once 'n' calls have returned (false after 'timeout': the test fails, not hangs).
    bool AwaitReturned(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return returned_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
    std::vector<const void*> senders_;
    int inside_ = 0, maxInside_ = 0, returned_ = 0;
};

// What a timer handler does to hand work to the window and wait for it: the work is queued
// to the main thread and the caller blocks until it has run there. It returns only while the
// main thread serves its queued calls.
inline std::mutex handOver;  // Qt's own hand-over is invisible to ThreadSanitizer; this is not

inline void RunOnMainAndWait(std::function<void()> work) {
    Gate done;
    { std::lock_guard lock(handOver); }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            { std::lock_guard lock(handOver); }
            work();
            done.Open();
        },
        Qt::QueuedConnection);
    done.Pass();
}

// RunOnMainAndWait that gives up after 'timeout', so that a main thread that never serves
// fails a test instead of hanging it. True when the work ran in time.
inline bool RunOnMainAndWaitFor(std::function<void()> work, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<Gate>();
    { std::lock_guard lock(handOver); }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done, work = std::move(work)] {
            { std::lock_guard lock(handOver); }
            work();
            done->Open();
        },
        Qt::QueuedConnection);
    return done->PassFor(timeout);
}
