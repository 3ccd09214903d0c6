#include "platform/timing/MMTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/timing/SyncObjs.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct Source {
    uint32_t id = 0;
    Clock::duration period{};
    TTimeCallback callback = nullptr;
    uintptr_t user = 0;

    std::mutex mutex;
    std::condition_variable killedChanged;
    bool killed = false;
    TEvent ended{true, false};  // the thread has made its last call
};

// The source whose callback this thread runs: a kill from inside it must not wait for itself.
thread_local const Source* currentSource = nullptr;

void RunSource(std::shared_ptr<Source> source, Clock::time_point firstDeadline) {
    currentSource = source.get();
    Clock::time_point deadline = firstDeadline;
    std::unique_lock lock(source->mutex);
    while (!source->killedChanged.wait_until(lock, deadline, [&] { return source->killed; })) {
        lock.unlock();
        source->callback(source->id, source->user);
        deadline += source->period;
        const Clock::time_point now = Clock::now();
        if (deadline <= now) deadline += (now - deadline) / source->period * source->period;
        lock.lock();
    }
    lock.unlock();
    source->ended.Set();
}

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
        {
            std::lock_guard lock(mutex_);
            do {
                source->id = nextId_++;
            } while (source->id == 0 || sources_.count(source->id));
            sources_[source->id] = source;
        }
        try {
            // Detached: a source killed from its own callback ends by itself afterwards.
            std::thread(RunSource, source, start + source->period).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            sources_.erase(source->id);
            return 0;
        }
        return source->id;
    }

    uint32_t KillEvent(uint32_t timerId) override {
        std::shared_ptr<Source> source;
        {
            std::lock_guard lock(mutex_);
            auto it = sources_.find(timerId);
            if (it == sources_.end()) return MMSYSERR_INVALPARAM;
            source = std::move(it->second);
            sources_.erase(it);
        }
        {
            std::lock_guard lock(source->mutex);
            source->killed = true;
        }
        source->killedChanged.notify_all();
        if (currentSource != source.get()) source->ended.Wait(INFINITE);
        return TIMERR_NOERROR;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<Source>> sources_;
    uint32_t nextId_ = 1;
};

SystemSource& System() {
    // Never destroyed: sources may still run while static objects go away at exit.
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
