// The setter and restart rules both timers share, driven through a hand-made periodic source.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Exception.h"
#include "tests/timing/TimingFixtures.h"
#include "timing/MsTimer.h"
#include "timing/ThTimer.h"

namespace {

// Runs the same tests against both timer classes, so a rule changed in one of them alone shows up
// as a failure for that type.
template <typename T>
class TimerRules : public testing::Test {
protected:
    // As a fixture member it exists before the timer in the test body and is destroyed after it,
    // so it sees the timer's first start and its last stop.
    FakePeriodicSource source;
};

using Timers = testing::Types<TThreadTimer, TMsTimer>;
TYPED_TEST_SUITE(TimerRules, Timers);

// The steps are cumulative: each one starts from the state the previous one left, so moving or
// removing a step changes what the later ones should do.
TYPED_TEST(TimerRules, EachWriteRestartsOrNotAsItShould) {
    TypeParam timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.OnTimer());

    const TNotifyEvent handler = [](QObject*) {};
    struct Step {
        const char* what;
        std::function<void(TypeParam&)> write;
        // A restart counts as one kill and one start; 0 and 0 means that the write left the period
        // alone.
        int starts, kills;  // caused by this write
    };
    // A period runs only with a handler, Enabled true and an Interval above 0. Over the whole
    // table there are six starts and six kills, so nothing is running after the last step.
    const Step steps[] = {
        {"no handler yet: nothing starts", [](auto& t) { t.SetInterval(30); }, 0, 0},
        {"a handler starts the period", [&](auto& t) { t.SetOnTimer(handler); }, 1, 0},
        {"Enabled as it is", [](auto& t) { t.SetEnabled(true); }, 0, 0},
        {"Interval as it is", [](auto& t) { t.SetInterval(30); }, 0, 0},
        {"the same handler again restarts", [&](auto& t) { t.SetOnTimer(handler); }, 1, 1},
        {"a new Interval restarts", [](auto& t) { t.SetInterval(20); }, 1, 1},
        {"Interval 0 stops", [](auto& t) { t.SetInterval(0); }, 0, 1},
        {"Interval back", [](auto& t) { t.SetInterval(20); }, 1, 0},
        {"disable stops", [](auto& t) { t.SetEnabled(false); }, 0, 1},
        {"Loaded while disabled", [](auto& t) { t.Loaded(); }, 0, 0},
        {"enable starts", [](auto& t) { t.SetEnabled(true); }, 1, 0},
        {"Loaded restarts", [](auto& t) { t.Loaded(); }, 1, 1},
        {"no handler stops", [](auto& t) { t.SetOnTimer(nullptr); }, 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Counted as differences, so one wrong step does not upset the figures expected of the
        // steps after it.
        const int starts = this->source.Starts(), kills = this->source.Kills();
        step.write(timer);
        EXPECT_EQ(this->source.Starts() - starts, step.starts);
        EXPECT_EQ(this->source.Kills() - kills, step.kills);
        EXPECT_LE(this->source.Running(), 1);
    }
    EXPECT_TRUE(timer.Enabled()) << "Interval 0 and no handler leave Enabled alone";

    // Enabled is still true and Interval still 20 from the steps, so setting a handler is enough
    // to start the period that is examined next.
    timer.SetOnTimer(handler);
    const auto start = this->source.LastStart();
    EXPECT_EQ(start.delay, 20u) << "the first tick comes one Interval after the start";
    EXPECT_EQ(start.resolution, 20u);
    EXPECT_EQ(start.flags, TIME_PERIODIC);
    EXPECT_EQ(start.user, reinterpret_cast<uintptr_t>(&timer));
}

TYPED_TEST(TimerRules, LoadingFromAStoredForm) {
    const TNotifyEvent handler = [](QObject*) {};
    {
        // The countdown's timer: disabled in the form, so nothing runs after loading.
        TypeParam timer;
        timer.BeginLoading();
        timer.SetEnabled(false);
        timer.SetOnTimer(handler);
        timer.Loaded();
        EXPECT_FALSE(timer.IsLoading());
        // Setting the handler and Loaded both leave a disabled timer alone. The count of 0 also
        // lets the next block use absolute numbers.
        EXPECT_EQ(this->source.Starts(), 0);
    }
    {
        // The clock's timer: the handler starts it while loading, Loaded starts it afresh.
        TypeParam timer;
        timer.BeginLoading();
        timer.SetOnTimer(handler);
        EXPECT_EQ(this->source.Starts(), 1);
        timer.Loaded();
        // The second start replaces the first: Loaded stops the running period before it starts a
        // new one, so Running stays at 1.
        EXPECT_EQ(this->source.Starts(), 2);
        EXPECT_EQ(this->source.Running(), 1);
    }
    EXPECT_EQ(this->source.Running(), 0) << "destruction stops the source";
}

// The retry below does not set the handler again, so it also shows that the refused write had
// stored it before throwing.
TYPED_TEST(TimerRules, RefusedStartThrowsAndTheNextWriteTriesAgain) {
    TypeParam timer;
    this->source.Refuse(true);
    try {
        timer.SetOnTimer([](QObject*) {});
        FAIL() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("タイマーを取得できません"));
    }
    EXPECT_EQ(this->source.Running(), 0);
    // The thread timer gives up its Enabled; the millisecond timer keeps it.
    const bool keepsEnabled = std::is_same_v<TypeParam, TMsTimer>;
    EXPECT_EQ(timer.Enabled(), keepsEnabled);

    this->source.Refuse(false);
    // The retry has to change a value, as writing the current one starts nothing. The millisecond
    // timer is still enabled, so its Interval goes from 1000 to 25; the thread timer's Enabled
    // fell to false, so setting it to true is the change.
    if (keepsEnabled)
        timer.SetInterval(25);
    else
        timer.SetEnabled(true);
    EXPECT_EQ(this->source.Running(), 1);
    EXPECT_TRUE(timer.Enabled());
}

}  // namespace
