// The thread timer's worker: where and how often the handler runs, and how it ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "tests/timing/TimingFixtures.h"
#include "timing/ThTimer.h"

using namespace std::chrono_literals;

namespace {

// Holds no periodic source: tests that need exact ticks create a FakePeriodicSource before their
// timer, and the others run on real periods.
class ThreadTimerTest : public testing::Test {
protected:
    // Lets the worker settle: a tick it would wrongly deliver shows up within this.
    static void Settle() { std::this_thread::sleep_for(30ms); }
};

// Each tick is awaited before the next is sent. Two sent together could merge into one call, and
// the second thread entry would be missing.
TEST_F(ThreadTimerTest, HandlerRunsOnTheWorkerWithTheTimerAsSender) {
    FakePeriodicSource source;
    CallLog log;
    TThreadTimer timer;
    timer.SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        log.Leave();
    });
    // With the fake source a period falls due only when the test says so, so the default Interval
    // of 1000 ms costs no waiting.
    source.Tick();
    ASSERT_TRUE(log.AwaitReturned(1));
    source.Tick();
    ASSERT_TRUE(log.AwaitReturned(2));
    const auto threads = log.Threads();
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]) << "one worker for the component's life";
    EXPECT_EQ(log.Senders()[0], &timer);
}

// Call 1 is held in the gate while three more ticks arrive. They must leave one pending call, not
// three, so the total is 2 and not 4.
TEST_F(ThreadTimerTest, TicksDuringALongHandlerMergeIntoOneCall) {
    FakePeriodicSource source;
    CallLog log;
    Gate gate;
    TThreadTimer timer;
    timer.SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        // Only the first call parks; the merged call and the one after it must run straight
        // through.
        if (log.Calls() == 1) gate.Pass();
        log.Leave();
    });
    source.Tick();
    ASSERT_TRUE(gate.AwaitWaiter());
    for (int i = 0; i < 3; ++i) source.Tick();  // periods that fall due meanwhile
    gate.Open();
    ASSERT_TRUE(log.AwaitReturned(2)) << "one call follows at once";
    // The wait for two returns would also pass if a third call were on its way, so the worker gets
    // time to show one before the exact count is checked.
    Settle();
    EXPECT_EQ(log.Calls(), 2);
    EXPECT_EQ(log.MaxInside(), 1) << "calls never overlap";
    source.Tick();
    EXPECT_TRUE(log.AwaitReturned(3)) << "and then on the following periods";
}

TEST_F(ThreadTimerTest, HandlerThatDisablesItsTimerGetsAtMostOneMoreTick) {
    CallLog log;
    // -1 means not disabled yet. The third call sets it to 0, and each later call adds one, so the
    // final value is the number of ticks delivered after the disable.
    std::atomic<int> callsAfterDisable{-1};
    TThreadTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        if (callsAfterDisable.load() >= 0) {
            ++callsAfterDisable;
        } else if (log.Calls() == 3) {
            // This runs on the worker itself, so the write cannot wait for the running handler to
            // end without blocking for good.
            static_cast<TThreadTimer*>(sender)->SetEnabled(false);
            callsAfterDisable = 0;
        }
        log.Leave();
    });
    ASSERT_TRUE(log.AwaitReturned(3));
    std::this_thread::sleep_for(50ms);  // five periods
    EXPECT_FALSE(timer.Enabled());
    // One more call is allowed because a tick may already have been signalled while the third call
    // was running.
    EXPECT_LE(callsAfterDisable.load(), 1);
}

// An exception leaving the handler ends the worker but not the component: its properties can still
// be written and it can still be destroyed.
TEST_F(ThreadTimerTest, HandlerThatThrowsEndsTheTicksForGood) {
    FakePeriodicSource source;
    CallLog log;
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        // Leave comes before the throw; otherwise the call would never count as returned and the
        // wait below would fail.
        log.Leave();
        throw std::runtime_error("handler failed");
    });
    source.Tick();
    ASSERT_TRUE(log.AwaitReturned(1));
    timer->SetEnabled(false);
    // Disabling first makes this a real change of Enabled, since writing the value it already has
    // starts nothing.
    timer->SetEnabled(true);  // does not revive the worker
    source.Tick();
    source.Tick();
    Settle();
    EXPECT_EQ(log.Calls(), 1);
    timer.reset();  // destruction still completes
}

TEST_F(ThreadTimerTest, DestructionWaitsForTheRunningHandler) {
    FakePeriodicSource source;
    CallLog log;
    Gate gate;
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        gate.Pass();
        log.Leave();
    });
    source.Tick();
    ASSERT_TRUE(gate.AwaitWaiter());
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    timer.reset();
    // Exactly 1, because the only tick is the one sent by hand. A destructor that did not wait
    // would leave 0 here, as the gate opens 20 ms later.
    EXPECT_EQ(log.Returned(), 1);
    EXPECT_EQ(source.Running(), 0);
    opener.join();
}

TEST_F(ThreadTimerTest, HandlerBlockedOnTheMainThreadIsServedDuringDestruction) {
    // The setting is static and outlives this timer, so the test writes 5000 once destruction is
    // over. The short wait makes the destructor meet a handler that is still blocked.
    TThreadTimer::SetTerminateWait(20);
    FakePeriodicSource source;
    CallLog log;
    std::atomic<bool> servedOnMain{false};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        // The way a handler hands work to the window and waits for it.
        RunOnMainAndWait([&] { servedOnMain = QThread::currentThread() == qApp->thread(); });
        log.Leave();
    });
    source.Tick();
    // Waits for the entry only: the handler cannot return until the main thread serves it, which
    // happens inside reset().
    ASSERT_TRUE(log.AwaitCalls(1));
    timer.reset();  // would hang if destruction served nothing
    TThreadTimer::SetTerminateWait(5000);
    EXPECT_EQ(log.Returned(), 1);
    EXPECT_TRUE(servedOnMain.load());
}

TEST_F(ThreadTimerTest, DestroyingAnIdleTimerCallsNoHandler) {
    CallLog log;
    {
        TThreadTimer timer;
        // Disabled before the handler is set, so the period never starts and any call could only
        // come from the destruction itself.
        timer.SetEnabled(false);
        timer.SetOnTimer([&](QObject* sender) { log.Enter(sender); });
    }
    EXPECT_EQ(log.Calls(), 0);
}

TEST_F(ThreadTimerTest, PriorityIsTheWorkersNiceValue) {
    FakePeriodicSource source;
    // 100 lies outside the range of nice values, so it cannot pass for a reading if the handler
    // never ran.
    std::atomic<int> niceSeen{100};
    CallLog log;
    // The run may itself be niced (nice ctest): the main thread keeps whatever it started with.
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    TThreadTimer timer;
    // On Linux a new thread inherits the nice value of its creator, so the worker starts at
    // tpNormal for certain only when the main thread is at 0.
    if (mainNice == 0) {
        EXPECT_EQ(timer.Priority(), tpNormal);
    }
    timer.SetPriority(tpLowest);
    timer.SetOnTimer([&](QObject* sender) {
        // Linux keeps a nice value per thread, and gettid() names the calling one, so this reads
        // the worker's value and not the main thread's.
        niceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        log.Enter(sender);
        log.Leave();
    });
    source.Tick();
    ASSERT_TRUE(log.AwaitReturned(1));
    EXPECT_EQ(niceSeen.load(), 10);
    EXPECT_EQ(timer.Priority(), tpLowest);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainNice)
        << "main thread untouched";

    // Raising it needs a right the process may lack: either way nothing fails.
    EXPECT_NO_THROW(timer.SetPriority(tpTimeCritical));
    // A refused raise must leave the earlier tpLowest in place, so Priority reports what is in
    // force and not what was asked for.
    EXPECT_TRUE(timer.Priority() == tpTimeCritical || timer.Priority() == tpLowest);
}

}  // namespace
