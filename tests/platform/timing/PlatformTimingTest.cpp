// The stand-ins the timers stand on: events and waits, the thread class, periodic sources.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "platform/timing/HandOver.h"
#include "platform/timing/MMTimer.h"
#include "platform/timing/SyncObjs.h"
#include "tests/timing/TimingFixtures.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each row gets a fresh event, then two waits that may take the signal. An auto-reset event is a
// flag and not a counter: three sets before the first wait let that one through, and the second
// still times out after 10 ms.
TEST(SyncObjs, EventsLetWaitsThroughAsTheirResetModeSays) {
    struct Case {
        const char* what;
        bool manualReset, initialState;
        int sets;
        uint32_t first, second;  // results of two waits of 10 ms after the sets
    };
    const Case cases[] = {
        {"auto, unsignalled", false, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto: one signal, one wait", false, false, 1, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"auto: signals merge", false, false, 3, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"auto, initially signalled", false, true, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual stays signalled", true, false, 1, WAIT_OBJECT_0, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THandle event = CreateEventA(nullptr, c.manualReset, c.initialState, nullptr);
        ASSERT_NE(event, nullptr);
        for (int i = 0; i < c.sets; ++i) EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 10), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 10), c.second);
        // This matters for the manual-reset row, where both waits leave the event signalled. Only
        // the reset makes the zero-length wait below time out.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
    // Events with a name are refused, so the handle is null even though the other arguments are
    // good.
    EXPECT_EQ(CreateEventA(nullptr, false, false, "named"), nullptr);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(SyncObjs, InfiniteWaitWakesOnASetFromAnotherThread) {
    THandle event = CreateEventA(nullptr, false, false, nullptr);
    std::thread setter([&] {
        // The pause lets the wait normally begin before the set. Should the set come first, the
        // auto-reset event keeps the signal and the wait still returns.
        std::this_thread::sleep_for(10ms);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Join before closing, as the setter may still be inside SetEvent when the wait returns.
    setter.join();
    CloseHandle(event);
}

TEST(SyncObjs, ServingWaitDeliversQueuedCallsToTheMainThread) {
    TEvent done(false, false);
    std::atomic<bool> served{false};
    std::thread worker([&] {
        // The worker gets to Set only after the main thread has run this lambda, while the main
        // thread waits for that very Set. The two can finish only if the wait itself runs queued
        // calls.
        RunOnMainAndWait([&] { served = true; });
        done.Set();
    });
    EXPECT_EQ(done.WaitServing(), WAIT_OBJECT_0);  // a plain wait would never return
    EXPECT_TRUE(served.load());
    EXPECT_EQ(done.Wait(0), WAIT_TIMEOUT) << "auto-reset: the serving wait took the signal";
    worker.join();
}

class Throwing : public TThread {
    // The exception leaves Execute on the new thread. It has to be caught and stored there, since
    // one that escapes a thread's function ends the whole process.
    void Execute() override { throw std::runtime_error("ends the thread"); }
};

class Niced : public TThread {
public:
    // Nice values run from -20 to 19, so 100 shows that Execute never wrote a result.
    std::atomic<int> nice{100};
    // Linux keeps a nice value for each thread, and getpriority accepts a thread id. The thread
    // therefore has to ask for itself, with its own gettid.
    void Execute() override { nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }
};

TEST(SyncObjs, ThreadEndsOnAnExceptionAndKeepsIt) {
    Throwing thread;
    thread.Start();
    // The thread's handle can be waited on like an event and is signalled at the end of the
    // thread, here an end by exception. WaitFor must still work after this wait.
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), INFINITE), WAIT_OBJECT_0);
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(CloseHandle(thread.Handle())) << "the thread owns its handle";
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST(SyncObjs, PriorityWrittenBeforeTheThreadRunsIsApplied) {
    Niced thread;
    // Set before Start, so the priority has to be in force by the time Execute reads its nice
    // value: tpLower shows up there as 5.
    thread.SetPriority(tpLower);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.nice.load(), 5);
    EXPECT_EQ(thread.Priority(), tpLower);
}

// A worker at a lowered priority that asks for short turns is still that worker: batch, nice
// 5. Where the kernel tells its turns (a length for every thread), the asker's is short, a
// thread it starts has the usual one, and the asker has it again once it no longer asks.
TEST(SyncObjs, ShortTurnsKeepPolicyAndNiceAndAreNotInherited) {
    // A thread of its own takes the changes of policy and nice with it when it ends. On the test's
    // main thread they would stay, as an unprivileged process may not be allowed to lower its nice
    // value again.
    std::thread([] {
        // SCHED_BATCH accepts no static priority other than 0.
        const sched_param none{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &none), 0);
        const auto tid = static_cast<id_t>(gettid());
        ASSERT_EQ(setpriority(PRIO_PROCESS, tid, 5), 0);
        // Read after policy and nice are set, so that it is the baseline for the started thread
        // and for the withdrawn request below.
        const uint64_t usual = TurnOfThisThreadNs();
        EXPECT_TRUE(AskForShortTurns());
        // The kernel reports reset-on-fork as a bit added to the policy. It is masked out so that
        // the policy alone is compared, whether or not the request set that bit.
        EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_BATCH);
        EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 5);
        if (usual == 0) return;  // the kernel chooses every turn itself
        // In nanoseconds, so a short turn is 0.1 ms.
        EXPECT_EQ(TurnOfThisThreadNs(), 100'000u);
        // Started while the request is in force, since a new thread would otherwise take over its
        // creator's scheduling settings.
        std::thread([usual] { EXPECT_EQ(TurnOfThisThreadNs(), usual); }).join();
        EXPECT_TRUE(AskForShortTurns(false));
        EXPECT_EQ(TurnOfThisThreadNs(), usual);
        EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_BATCH);
        EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 5);
    }).join();
}

// Records when, where and how often a source called back.
struct Calls {
    // Held by Callback while it writes thread and times, and by Await and Count while they read
    // times.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
    std::thread::id thread;
    // True from the entry of a callback until its hold and any kill from inside are done.
    std::atomic<bool> inside{false};
    // 0 stands for no kill. It is also what timeSetEvent returns on failure, so no running source
    // has it as its id.
    std::atomic<uint32_t> killFromInside{0};
    // A plain field read on the timer thread, so set it before the source starts.
    std::chrono::milliseconds holdFor{0};

    // The user value carries the address of a Calls, which must therefore outlive the source.
    static void Callback(uint32_t id, uintptr_t user) {
        auto* self = reinterpret_cast<Calls*>(user);
        self->inside = true;
        std::this_thread::sleep_for(self->holdFor);
        // A kill normally waits for the callback under way. From inside that callback it must not,
        // or it would wait for itself. The call goes on to record itself, so the killing call is
        // counted too.
        if (self->killFromInside == id) {
            EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        }
        // Cleared before the call is recorded, so a false flag alone does not prove that the entry
        // is in times. The count after a kill does.
        self->inside = false;
        std::lock_guard lock(self->mutex);
        self->thread = std::this_thread::get_id();
        // Taken after the hold and under the lock, so it can lie later than the deadline but not
        // before the callback began.
        self->times.push_back(Clock::now());
        self->changed.notify_all();
    }
    // Waits for n calls in total since the start, not for n new ones, and returns false after 10 s
    // instead of hanging the test.
    bool Await(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return times.size() >= n; });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

TEST(MMTimer, PeriodicDeadlinesLieOnAFixedGridOnATimerThread) {
    Calls calls;
    // Taken before the source exists, so the source's own grid cannot begin earlier and the lower
    // bounds below hold: 10 ms for the first tick, 50 ms for the fifth.
    const Clock::time_point start = Clock::now();
    const uint32_t id =
        timeSetEvent(10, 10, &Calls::Callback, reinterpret_cast<uintptr_t>(&calls), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(calls.Await(5));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    const size_t count = calls.Count();
    EXPECT_FALSE(calls.inside.load()) << "the kill waited for a callback under way";
    // Three periods, long enough for a source that is still running to show itself.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.Count(), count) << "no callback after the kill returned";
    EXPECT_NE(calls.thread, std::this_thread::get_id());
    for (size_t k = 0; k < count; ++k) {  // none early: tick k is due at start + (k+1) periods
        EXPECT_GE(calls.times[k] - start, std::chrono::milliseconds(10 * (k + 1))) << k;
    }
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM) << "already stopped";
}

TEST(MMTimer, KillWaitsForTheCallbackUnderWay) {
    Calls calls;
    // Six periods long, so more ticks fall due while the first callback sleeps. The kill must drop
    // them, which is why the count stays at 1.
    calls.holdFor = 30ms;
    const uint32_t id =
        timeSetEvent(5, 5, &Calls::Callback, reinterpret_cast<uintptr_t>(&calls), TIME_PERIODIC);
    while (!calls.inside.load()) std::this_thread::yield();
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_FALSE(calls.inside.load());
    EXPECT_EQ(calls.Count(), 1u);
}

TEST(MMTimer, KillFromItsOwnCallbackEndsTheSource) {
    Calls calls;
    // The id is known only once the source runs, and the first callback, 10 ms later, has to find
    // it stored. It is atomic because the timer thread reads it.
    calls.killFromInside =
        timeSetEvent(10, 10, &Calls::Callback, reinterpret_cast<uintptr_t>(&calls), TIME_PERIODIC);
    ASSERT_TRUE(calls.Await(1));
    // Four more periods in which a source that survived its own kill would call again.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls.Count(), 1u);
    EXPECT_EQ(timeKillEvent(calls.killFromInside.load()), MMSYSERR_INVALPARAM);
}

TEST(MMTimer, OneThreadCallsEverySourceInTurn) {
    Calls slow, fast, other;
    // The thread sleeps until the slow source's deadline a second away: the sources started
    // next must wake it for their own, earlier ones.
    const uint32_t slowId = timeSetEvent(1000, 1000, &Calls::Callback,
                                         reinterpret_cast<uintptr_t>(&slow), TIME_PERIODIC);
    const uint32_t fastId =
        timeSetEvent(5, 5, &Calls::Callback, reinterpret_cast<uintptr_t>(&fast), TIME_PERIODIC);
    const uint32_t otherId =
        timeSetEvent(7, 7, &Calls::Callback, reinterpret_cast<uintptr_t>(&other), TIME_PERIODIC);
    // Five calls take about 25 ms here and 35 ms for the 7 ms source, far short of the slow
    // source's first deadline at 1000 ms.
    ASSERT_TRUE(fast.Await(5));
    ASSERT_TRUE(other.Await(5));
    EXPECT_EQ(slow.Count(), 0u) << "the later sources came first";
    EXPECT_EQ(timeKillEvent(fastId), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(otherId), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(slowId), TIMERR_NOERROR);
    EXPECT_EQ(fast.thread, other.thread);
    EXPECT_NE(fast.thread, std::this_thread::get_id());
}

// A callback held at a gate.
struct Blocking {
    Gate gate;
    std::atomic<int> calls{0};
    // Set only once the gate has let the callback through, so it tells a finished wait from one
    // still held.
    TEvent returned{true, false};
    std::thread::id thread;

    static void Callback(uint32_t, uintptr_t user) {
        auto* self = reinterpret_cast<Blocking*>(user);
        // Stored ahead of the gate so that the test can compare threads while the callback is
        // still held.
        self->thread = std::this_thread::get_id();
        ++self->calls;
        self->gate.Pass();
        self->returned.Set();
    }
};

TEST(MMTimer, BlockedCallbackHoldsUpOnlyItsOwnSource) {
    Blocking blocked;
    const uint32_t blockedId = timeSetEvent(5, 5, &Blocking::Callback,
                                            reinterpret_cast<uintptr_t>(&blocked), TIME_PERIODIC);
    struct Release {  // a failed check must not leave the callback blocked on the test's gate
        Blocking& blocked;
        uint32_t id;
        ~Release() {
            // Open first: the kill waits for the callback, which waits for the gate. After a run
            // without failures the source is already gone, and this second kill merely returns an
            // error.
            blocked.gate.Open();
            timeKillEvent(id);
        }
    } release{blocked, blockedId};
    // From here on one callback is known to be blocked, so the source started next meets that
    // state from its first tick.
    ASSERT_TRUE(blocked.gate.AwaitWaiter());
    Calls others;
    const uint32_t othersId =
        timeSetEvent(5, 5, &Calls::Callback, reinterpret_cast<uintptr_t>(&others), TIME_PERIODIC);
    ASSERT_TRUE(others.Await(5)) << "the other source is served while one callback blocks";
    EXPECT_EQ(blocked.calls.load(), 1) << "the blocked source's own ticks wait for it";
    EXPECT_NE(others.thread, blocked.thread);

    // A kill from elsewhere still waits for the blocked callback.
    std::thread opener([&] {
        // Gives the kill below time to be waiting already when the gate opens.
        std::this_thread::sleep_for(20ms);
        blocked.gate.Open();
    });
    EXPECT_EQ(timeKillEvent(blockedId), TIMERR_NOERROR);
    EXPECT_EQ(blocked.returned.Wait(0), WAIT_OBJECT_0) << "the kill returned before the callback";
    opener.join();
    // Ticks that fell due during the block are not made up for after the kill.
    EXPECT_EQ(blocked.calls.load(), 1);

    // Await counts from the start of the source, so three fresh calls means the present count plus
    // 3.
    const size_t before = others.Count();
    ASSERT_TRUE(others.Await(before + 3)) << "and the others go on";
    EXPECT_EQ(timeKillEvent(othersId), TIMERR_NOERROR);
}

TEST(MMTimer, NoSourceForBadArgumentsOrWhenNoneIsGranted) {
    Calls calls;
    const auto user = reinterpret_cast<uintptr_t>(&calls);
    EXPECT_EQ(timeSetEvent(10, 10, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(0, 0, &Calls::Callback, user, TIME_PERIODIC), 0u);
    // Without TIME_PERIODIC the flags ask for a one-shot timer, which is refused.
    EXPECT_EQ(timeSetEvent(10, 10, &Calls::Callback, user, 0), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    FakePeriodicSource none;
    none.Refuse(true);
    // The same arguments as a good call, so the 0 comes from the refusal alone.
    EXPECT_EQ(timeSetEvent(10, 10, &Calls::Callback, user, TIME_PERIODIC), 0u);
}

// Work handed to the main thread from others: it runs there, from the event loop, once for
// the triggers that came before it ran; with the kernel timer and, where no timer can be
// made (no file descriptor left), through a posted event.
TEST(HandOver, RunsOnItsOwnThreadOnceForTheTriggersBeforeTheRun) {
    for (const bool withoutTimer : {false, true}) {
        SCOPED_TRACE(withoutTimer ? "no file descriptor left" : "kernel timer");
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        if (withoutTimer) {
            // The lowest free descriptor becomes the limit: nothing new can be opened.
            const int lowest = dup(0);
            ASSERT_GE(lowest, 0);
            // Closing makes that number free again, but the limit then forbids it. With 0 to 11 in
            // use, dup gives 12, and a limit of 12 allows only numbers below 12. Descriptors
            // already open keep working.
            close(lowest);
            rlimit none = files;
            none.rlim_cur = rlim_t(lowest);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        }
        QEventLoop loop;
        int runs = 0;
        std::thread::id ranOn;
        // Constructed while the limit is in force, so this is where the way without a timer has to
        // be chosen.
        THandOver handOver([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
            loop.quit();
        });
        // Restored right after the construction, so that the threads and event loops below can
        // open what they need.
        if (withoutTimer) ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        // The event loop for 'ms' at most, or until a run.
        const auto serve = [&](int ms) {
            // With the loop as its context, a timer left over from a serve that a run cut short is
            // dropped when the loop is destroyed.
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };

        // The join puts all three triggers before the event loop starts, so they must merge into
        // one run.
        std::thread([&] {
            for (int i = 0; i < 3; ++i) handOver.Trigger();
        }).join();
        EXPECT_TRUE(handOver.Pending());
        EXPECT_EQ(runs, 0) << "nothing runs outside the event loop";
        serve(2000);
        // The first serve ends at the first run, so a surplus second run could only show up in
        // this one.
        serve(20);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        EXPECT_FALSE(handOver.Pending());

        // A trigger after a finished run must cause a new one, so merging may not outlast the run.
        std::thread([&] { handOver.Trigger(); }).join();
        serve(2000);
        EXPECT_EQ(runs, 2);
    }
}

}  // namespace
