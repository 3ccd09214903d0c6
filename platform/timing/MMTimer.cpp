#include "platform/timing/MMTimer.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// A callback that has run this long is taken to be blocked: the other sources go on being
// served by a new timer thread, and the blocked one ends once its callback returns.
constexpr auto kStallLimit = std::chrono::milliseconds(50);

struct Source {
    uint32_t id = 0;
    Clock::duration period{};
    TTimeCallback callback = nullptr;
    uintptr_t user = 0;
    Clock::time_point deadline;  // of the next call
    bool killed = false;
    std::thread::id runner;  // the thread inside this source's callback; none between calls
};

// One timer thread calls every source back, one callback after the other, each at its
// deadline. It sleeps on the nearest deadline and is woken early only by a source that
// falls due before it. A second thread sleeps on a kernel timer that the timer thread sets,
// as it goes to sleep, to the stall limit after its wake-up: it wakes only when the timer
// thread has not slept again by then, that is when a callback runs too long.
class SystemSource final : public TPeriodicSource {
public:
    uint32_t SetEvent(uint32_t delay, uint32_t, TTimeCallback callback, uintptr_t user,
                      uint32_t flags) override {
        if (!callback || delay == 0 || flags != TIME_PERIODIC) return 0;
        const Clock::time_point start = Clock::now();
        auto source = std::make_shared<Source>();
        source->period = std::chrono::milliseconds(delay);
        source->callback = callback;
        source->user = user;
        source->deadline = start + source->period;
        std::unique_lock lock(mutex_);
        if (!StartThreads()) return 0;
        do {
            source->id = nextId_++;
        } while (source->id == 0 || sources_.count(source->id));
        sources_[source->id] = source;
        const bool wake = serverSleeping_ && source->deadline < serverWakes_;
        lock.unlock();
        // Woken after the lock is free, so that it does not sleep again at once on the lock.
        if (wake) changed_.notify_all();
        return source->id;
    }

    uint32_t KillEvent(uint32_t timerId) override {
        std::unique_lock lock(mutex_);
        auto it = sources_.find(timerId);
        if (it == sources_.end()) return MMSYSERR_INVALPARAM;
        const std::shared_ptr<Source> source = std::move(it->second);
        sources_.erase(it);
        source->killed = true;
        // The timer thread is not woken: at worst it wakes once at the deadline given up.
        if (source->runner != std::thread::id() && source->runner != std::this_thread::get_id()) {
            ++killsWaiting_;
            callbackDone_.wait(lock, [&] { return source->runner == std::thread::id(); });
            --killsWaiting_;
        }
        return TIMERR_NOERROR;
    }

private:
    // With mutex_ held. False when a thread cannot be had.
    bool StartThreads() {
        try {
            if (watchdog_ < 0) {
                const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
                if (fd < 0) return false;
                std::thread(&SystemSource::Watch, this, fd).detach();
                watchdog_ = fd;
            }
            if (!serverRunning_) {
                std::thread(&SystemSource::Serve, this, serverGeneration_).detach();
                serverRunning_ = true;
            }
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // The source due first among those whose callback is not under way.
    Source* Nearest() const {
        Source* nearest = nullptr;
        for (const auto& [id, source] : sources_)
            if (source->runner == std::thread::id() &&
                (!nearest || source->deadline < nearest->deadline))
                nearest = source.get();
        return nearest;
    }

    void Serve(uint64_t generation) {
        pthread_setname_np(pthread_self(), "timer");
        std::unique_lock lock(mutex_);
        for (;;) {
            Source* nearest = Nearest();
            const Clock::time_point now = Clock::now();
            if (!nearest || nearest->deadline > now) {
                serverSleeping_ = true;
                serverWakes_ = nearest ? nearest->deadline : Clock::time_point::max();
                // Set here, off the way from a deadline to its callback.
                ArmWatchdog(nearest ? serverWakes_ + kStallLimit : Clock::time_point::max());
                if (nearest)
                    changed_.wait_until(lock, serverWakes_);
                else
                    changed_.wait(lock);
                serverSleeping_ = false;
                continue;
            }
            // Held by the map's entry for the call; a kill meanwhile only drops the entry.
            const std::shared_ptr<Source> source = sources_.at(nearest->id);
            source->runner = std::this_thread::get_id();
            serving_ = source.get();
            servingSince_ = now;
            // Set before it slept, unless the thread did not sleep for this deadline.
            if (watchdogAt_ <= now || watchdogAt_ == Clock::time_point::max())
                ArmWatchdog(now + kStallLimit);
            lock.unlock();
            source->callback(source->id, source->user);
            lock.lock();
            source->runner = std::thread::id();
            if (!source->killed) {
                // A late call stands for every deadline it missed: the next is on the grid.
                source->deadline += source->period;
                const Clock::time_point after = Clock::now();
                if (source->deadline <= after)
                    source->deadline +=
                        (after - source->deadline) / source->period * source->period;
            }
            if (killsWaiting_ > 0) {
                lock.unlock();
                callbackDone_.notify_all();
                lock.lock();
            }
            if (generation != serverGeneration_) {
                // Another thread has served the sources since this callback was taken to be
                // blocked: hand this source back to it, and end.
                const bool wake =
                    !source->killed && serverSleeping_ && source->deadline < serverWakes_;
                lock.unlock();
                if (wake) changed_.notify_all();
                return;
            }
            serving_ = nullptr;
        }
    }

    // With mutex_ held: the kernel timer goes off at 'at' (max: never).
    void ArmWatchdog(Clock::time_point at) {
        if (at == watchdogAt_) return;
        watchdogAt_ = at;
        itimerspec expiry{};  // zero: stopped
        if (at != Clock::time_point::max()) {
            const auto ns = std::max<int64_t>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch())
                       .count());
            expiry.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            expiry.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        timerfd_settime(watchdog_, TFD_TIMER_ABSTIME, &expiry, nullptr);
    }

    void Watch(int fd) {
        pthread_setname_np(pthread_self(), "timer-watch");
        for (;;) {
            uint64_t expirations = 0;
            if (read(fd, &expirations, sizeof expirations) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            watchdogAt_ = Clock::time_point::min();  // gone off
            const Clock::time_point now = Clock::now();
            if (!serving_ || now - servingSince_ < kStallLimit) {
                // Woken late, or callbacks one after the other: watch the one under way.
                ArmWatchdog((serving_ ? servingSince_ : now) + kStallLimit);
                continue;
            }
            // The server is blocked in serving_'s callback: a new one takes over.
            try {
                std::thread(&SystemSource::Serve, this, serverGeneration_ + 1).detach();
            } catch (const std::system_error&) {
                ArmWatchdog(now + kStallLimit);  // try again later
                continue;
            }
            ++serverGeneration_;
            serving_ = nullptr;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;       // the server's sleep: a source due earlier
    std::condition_variable callbackDone_;  // kills waiting for a callback under way
    std::map<uint32_t, std::shared_ptr<Source>> sources_;
    uint32_t nextId_ = 1;
    int killsWaiting_ = 0;

    int watchdog_ = -1;                                        // the kernel timer Watch sleeps on
    Clock::time_point watchdogAt_ = Clock::time_point::max();  // when it goes off
    bool serverRunning_ = false;
    uint64_t serverGeneration_ = 0;  // the serving thread's; older ones are blocked threads
    bool serverSleeping_ = false;
    Clock::time_point serverWakes_;    // while it sleeps
    const Source* serving_ = nullptr;  // the serving thread's callback under way
    Clock::time_point servingSince_;
};

SystemSource& System() {
    // Never destroyed, and its threads never joined: sources may still run while static
    // objects go away at exit.
    static SystemSource* system = new SystemSource;
    return *system;
}

std::atomic<TPeriodicSource*> replacement{nullptr};

TPeriodicSource& Current() {
    TPeriodicSource* source = replacement.load();
    return source ? *source : System();
}

}  // namespace

uint32_t timeSetEvent(uint32_t delay, uint32_t resolution, TTimeCallback callback, uintptr_t user,
                      uint32_t flags) {
    return Current().SetEvent(delay, resolution, callback, user, flags);
}

uint32_t timeKillEvent(uint32_t timerId) { return Current().KillEvent(timerId); }

TPeriodicSource* SetPeriodicSource(TPeriodicSource* source) { return replacement.exchange(source); }
