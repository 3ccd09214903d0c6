// The millisecond timer on the real periodic source: ticks on the timer thread, a
// descendant's DoTimer, and destruction while a tick is under way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "tests/timing/TimingFixtures.h"
#include "timing/MsTimer.h"

using namespace std::chrono_literals;

namespace {

// Wraps the timer's own DoTimer so that the log counts ticks of a descendant, not just calls of
// the handler.
class CountingTimer : public TMsTimer {
public:
    // The stop belongs in this destructor: once it ends, log and the DoTimer override are gone, so
    // a tick still running when the base destructor starts could touch a destroyed log.
    ~CountingTimer() override { StopTimer(); }
    void DoTimer() override {
        // Enter and Leave bracket the inherited DoTimer, which calls the handler. A tick therefore
        // counts as returned only after its handler has finished.
        log.Enter(this);
        TMsTimer::DoTimer();
        log.Leave();
    }
    CallLog log;
};

TEST(MsTimer, DescendantsDoTimerRunsOnTheTimerThreadEveryTick) {
    std::atomic<int> handlerCalls{0};
    CountingTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++handlerCalls;
    });
    ASSERT_TRUE(timer.log.AwaitReturned(3));
    timer.SetEnabled(false);
    const int calls = timer.log.Calls();
    // The two counts agree only if no tick is between its handler and Leave, so this also checks
    // that SetEnabled(false) came back with no tick half done.
    EXPECT_EQ(handlerCalls.load(), timer.log.Returned());
    // Three periods of 10 ms, long enough for a tick from a source still running to raise the
    // count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(timer.log.Calls(), calls) << "no tick starts after the stop";
    for (std::thread::id thread : timer.log.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(timer.log.MaxInside(), 1);
}

// The handler is parked in the gate when destruction begins, so reset() has a tick to wait for.
// The log and the gate are declared before the timer because the handler uses them until its last
// tick is over.
TEST(MsTimer, DestructionWaitsForTheTickUnderWay) {
    CallLog log;
    Gate gate;
    auto timer = std::make_unique<TMsTimer>();
    timer->SetInterval(10);
    timer->SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        gate.Pass();
        log.Leave();
    });
    ASSERT_TRUE(gate.AwaitWaiter());
    // The main thread is about to block in reset(), so another thread has to open the gate. The 20
    // ms delay lets destruction begin while the tick is still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    timer.reset();
    // A reset() that came back early would leave a tick entered but not returned, for example
    // Calls 1 and Returned 0.
    EXPECT_EQ(log.Returned(), log.Calls());
    const int calls = log.Calls();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.Calls(), calls) << "no tick after destruction";
    opener.join();
}

// The tick waits for the main thread while the main thread waits for the tick. This ends only if
// destruction runs the work handed to the main thread; otherwise both wait for each other.
TEST(MsTimer, TickBlockedOnTheMainThreadIsServedDuringDestruction) {
    CallLog log;
    Gate gate;
    std::atomic<int> served{0};
    auto timer = std::make_unique<TMsTimer>();
    timer->SetInterval(10);
    timer->SetOnTimer([&](QObject* sender) {
        log.Enter(sender);
        gate.Pass();
        RunOnMainAndWait([&] { ++served; });
        log.Leave();
    });
    ASSERT_TRUE(gate.AwaitWaiter());
    gate.Open();  // the tick now waits for the main thread, which is about to destroy it
    timer.reset();
    EXPECT_EQ(log.Returned(), log.Calls());
    // Compared with the number of calls and not with 1, as another tick may enter before
    // destruction stops the source. Each one that entered must have had its work served.
    EXPECT_EQ(served.load(), log.Calls());
}

TEST(MsTimer, WritesDoNotWaitForATickBlockedOnTheMainThread) {
    const struct {
        const char* what;
        std::function<void(TMsTimer&)> write;
        bool ticksGoOn;
    } cases[] = {
        {"Enabled := False", [](TMsTimer& t) { t.SetEnabled(false); }, false},
        {"a new Interval", [](TMsTimer& t) { t.SetInterval(15); }, true},
    };
    // Each case builds its own log, gate, loop and timer. The timer comes last, so it is destroyed
    // first and its handler never sees a dead local.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallLog log;
        Gate gate;
        std::atomic<int> served{0};
        std::atomic<bool> servedInTime{true};
        QEventLoop loop;
        TMsTimer timer;
        timer.SetInterval(10);
        timer.SetOnTimer([&](QObject* sender) {
            log.Enter(sender);
            // Only the first tick blocks on the main thread. Later ticks, which the new Interval
            // case expects, just enter and leave, so served stays at 1.
            if (log.Calls() == 1) {
                gate.Pass();
                // Bounded, so that a write that waits for this tick fails the test at last.
                if (!RunOnMainAndWaitFor([&] { ++served, loop.quit(); }, 5s)) servedInTime = false;
            }
            log.Leave();
        });
        ASSERT_TRUE(gate.AwaitWaiter());
        gate.Open();  // the tick now waits for the main thread, which writes a property
        c.write(timer);
        // The write may already have served the waiting tick. Its quit() would then have come
        // before exec(), which forgets it, and the loop would run until the 10 s bound.
        if (served.load() == 0) {
            // Longer than the 5 s the tick waits, so a failing run records servedInTime as false
            // before the loop gives up.
            QTimer::singleShot(10s, &loop, &QEventLoop::quit);  // bounds a failing run
            loop.exec();
        }
        ASSERT_TRUE(log.AwaitReturned(1));
        EXPECT_TRUE(servedInTime.load()) << "the write waited for the tick";
        EXPECT_EQ(served.load(), 1);
        // With the new Interval at least two more ticks must follow the blocked one, and none may
        // overlap it. After a disable the count must stay at 1.
        if (c.ticksGoOn) {
            EXPECT_TRUE(log.AwaitReturned(3)) << "the new period ticks";
            EXPECT_EQ(log.MaxInside(), 1);
        } else {
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(log.Calls(), 1) << "no tick starts after the stop";
        }
    }
}

}  // namespace
