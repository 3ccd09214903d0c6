#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/Flicker.h"

namespace {

constexpr TColor kStd{0x123456};
constexpr TColor kFlick{0x00FFFF};
constexpr TColor kFlash{0xFFFFFF};

bool Listed(TFlicker* f) { return TFlicker::Family().IsListed(f); }

// A driver on its own control, with distinct colours.
struct Driven {
    ColorBox box;
    TFlicker driver;
    explicit Driven(TColor color = kStd) : box(nullptr, color) {
        driver.SetFlickerCtrl(&box);
        driver.SetFlickerColor(kFlick);
        driver.SetOneShotColor(kFlash);
    }
    TColor Shown() const { return box.Color(); }
};

TEST(FlickerEngine, DefaultFlickerStartsAtStdColorAndChangesEverySecondTick) {
    Driven d;
    d.box.SetColor(kFlick);  // whatever it shows, synchronised start writes StdColor
    d.driver.SetFlickerEnabled(true);
    EXPECT_EQ(d.Shown(), kStd);
    EXPECT_TRUE(Listed(&d.driver));
    EXPECT_TRUE(TFlicker::Family().TimerRunning());
    // Set for the tick of the first change, two ticks of 250 ms ahead, not for every tick.
    EXPECT_EQ(TFlicker::Family().SharedTimer()->interval(), 500);

    const TColor expected[] = {kStd, kFlick, kFlick, kStd, kStd, kFlick};
    for (TColor e : expected) {
        FlickerTicks();
        EXPECT_EQ(d.Shown(), e);
    }
    d.driver.SetFlickerEnabled(false);
    EXPECT_EQ(d.Shown(), kStd);
    EXPECT_FALSE(Listed(&d.driver));
    EXPECT_FALSE(TFlicker::Family().TimerRunning());
}

TEST(FlickerEngine, IntervalsAreWholeTicksRoundedUp) {
    struct Case {
        quint32 interval;
        int ticks;
    };
    for (Case c :
         {Case{500, 2}, Case{600, 3}, Case{750, 3}, Case{250, 1}, Case{100, 1}, Case{1000, 4}}) {
        SCOPED_TRACE(c.interval);
        Driven d;
        d.driver.SetFlickerInterval(c.interval);
        d.driver.SetFlickerEnabled(true);
        FlickerTicks(c.ticks - 1);
        EXPECT_EQ(d.Shown(), kStd);
        FlickerTicks();
        EXPECT_EQ(d.Shown(), kFlick);
    }
}

TEST(FlickerEngine, UnsynchronisedStartKeepsThePresentColour) {
    Driven d;
    const TColor present{0x0000FF};
    d.box.SetColor(present);
    d.driver.SetSynchroFlicker(false);
    d.driver.SetFlickerEnabled(true);
    EXPECT_EQ(d.Shown(), present);
    FlickerTicks();
    EXPECT_EQ(d.Shown(), present);
    FlickerTicks();
    EXPECT_EQ(d.Shown(), kFlick);
    FlickerTicks(2);
    EXPECT_EQ(d.Shown(), kStd);
}

TEST(FlickerEngine, StartingASynchronisedDriverResyncsEverySynchronisedOne) {
    Driven a, b, loner;
    loner.driver.SetSynchroFlicker(false);
    a.driver.SetFlickerEnabled(true);
    loner.driver.SetFlickerEnabled(true);
    FlickerTicks(3);  // a shows kFlick since tick 2, one tick into its phase
    ASSERT_EQ(a.Shown(), kFlick);
    ASSERT_EQ(loner.Shown(), kFlick);

    b.driver.SetFlickerEnabled(true);
    EXPECT_EQ(a.Shown(), kStd);  // restarted at StdColor
    EXPECT_EQ(a.driver.ElapsedMs(), 0u);
    EXPECT_EQ(loner.Shown(), kFlick);
    EXPECT_EQ(loner.driver.ElapsedMs(), 250u);
    for (int i = 0; i < 6; ++i) {
        FlickerTicks();
        EXPECT_EQ(a.Shown(), b.Shown()) << "tick " << i;
    }
}

TEST(FlickerEngine, OneShotShowsItsColourThenRestoresAndLeaves) {
    Driven d;
    d.driver.SetOneShotEnabled(true);
    EXPECT_EQ(d.Shown(), kFlash);
    FlickerTicks();
    EXPECT_EQ(d.Shown(), kFlash);
    EXPECT_TRUE(d.driver.OneShotEnabled());
    FlickerTicks();
    EXPECT_EQ(d.Shown(), kStd);
    EXPECT_FALSE(d.driver.OneShotEnabled());
    EXPECT_FALSE(Listed(&d.driver));
    EXPECT_FALSE(TFlicker::Family().TimerRunning());

    // 600 ms rounds up to three ticks.
    d.driver.SetOneShotInterval(600);
    d.driver.SetOneShotEnabled(true);
    FlickerTicks(2);
    EXPECT_EQ(d.Shown(), kFlash);
    FlickerTicks();
    EXPECT_EQ(d.Shown(), kStd);
}

TEST(FlickerEngine, ZeroIntervalsNeverEndByThemselves) {
    Driven flicker, flash;
    flicker.driver.SetFlickerInterval(0);
    flicker.driver.SetFlickerEnabled(true);
    flash.driver.SetOneShotInterval(0);
    flash.driver.SetOneShotEnabled(true);
    FlickerTicks(40);
    EXPECT_EQ(flicker.Shown(), kStd);
    EXPECT_EQ(flash.Shown(), kFlash);
    EXPECT_TRUE(Listed(&flicker.driver));
    EXPECT_TRUE(flash.driver.OneShotEnabled());
    EXPECT_TRUE(TFlicker::Family().TimerRunning());
}

TEST(FlickerEngine, TurningOneSwitchOffLeavesTheColourToTheOther) {
    // Flicker off during a flash: the flash colour stays until the flash ends.
    Driven a;
    a.driver.SetFlickerEnabled(true);
    a.driver.SetOneShotEnabled(true);
    a.driver.SetFlickerEnabled(false);
    EXPECT_EQ(a.Shown(), kFlash);
    EXPECT_TRUE(Listed(&a.driver));
    FlickerTicks(2);
    EXPECT_EQ(a.Shown(), kStd);
    EXPECT_FALSE(Listed(&a.driver));

    // Flash off during flicker: its colour stays until the next flicker change.
    Driven b;
    b.driver.SetFlickerEnabled(true);
    b.driver.SetOneShotEnabled(true);
    b.driver.SetOneShotEnabled(false);
    EXPECT_EQ(b.Shown(), kFlash);
    FlickerTicks();
    EXPECT_EQ(b.Shown(), kFlash);
    FlickerTicks();
    EXPECT_EQ(b.Shown(), kFlick);  // the change reads kFlash, which is not kFlick
    FlickerTicks(2);
    EXPECT_EQ(b.Shown(), kStd);
}

TEST(FlickerEngine, OneCounterServesFlickerAndFlash) {
    // A flicker change restarts the flash's count, so a longer flash never ends while
    // flickering; it ends once flicker is off.
    Driven d;
    d.driver.SetOneShotInterval(1000);
    d.driver.SetFlickerEnabled(true);
    d.driver.SetOneShotEnabled(true);
    FlickerTicks(2);
    EXPECT_EQ(d.Shown(), kFlick);  // flash colour replaced at the first change
    FlickerTicks(20);
    EXPECT_TRUE(d.driver.OneShotEnabled());
    d.driver.SetFlickerEnabled(false);
    FlickerTicks(4);
    EXPECT_FALSE(d.driver.OneShotEnabled());
    EXPECT_EQ(d.Shown(), kStd);
    EXPECT_FALSE(Listed(&d.driver));
}

TEST(FlickerEngine, AFlashEndingRestartsTheCount) {
    Driven d;
    d.driver.SetSynchroFlicker(false);
    d.driver.SetFlickerInterval(1000);
    d.driver.SetFlickerEnabled(true);
    d.driver.SetOneShotEnabled(true);
    FlickerTicks(2);
    ASSERT_FALSE(d.driver.OneShotEnabled());
    EXPECT_EQ(d.Shown(), kStd);
    FlickerTicks(3);
    EXPECT_EQ(d.Shown(), kStd);
    FlickerTicks();
    EXPECT_EQ(d.Shown(), kFlick);
}

TEST(FlickerEngine, AFlashEndingOnASynchronisedFlickerResyncsTheOthers) {
    Driven a, b;
    a.driver.SetFlickerInterval(1000);
    b.driver.SetFlickerInterval(1000);
    a.driver.SetFlickerEnabled(true);
    b.driver.SetFlickerEnabled(true);
    FlickerTicks();
    b.driver.SetOneShotEnabled(true);  // b's count restarts; a is one tick ahead
    FlickerTicks(2);                   // b's flash ends: everybody restarts the phase
    EXPECT_FALSE(b.driver.OneShotEnabled());
    EXPECT_EQ(a.driver.ElapsedMs(), 0u);
    EXPECT_EQ(a.Shown(), kStd);
    EXPECT_EQ(b.Shown(), kStd);
    FlickerTicks(4);
    EXPECT_EQ(a.Shown(), kFlick);
    EXPECT_EQ(b.Shown(), kFlick);
}

TEST(FlickerEngine, DesignTimeSwitchesDoNothing) {
    Driven d;
    d.driver.SetDesigning(true);
    d.driver.SetFlickerEnabled(true);
    d.driver.SetOneShotEnabled(true);
    EXPECT_FALSE(Listed(&d.driver));
    EXPECT_EQ(d.Shown(), kStd);
}

TEST(FlickerControl, AttachingAdoptsOrPushesTheStandardColour) {
    // No control yet: adopt the new control's colour.
    ColorBox first(nullptr, TColor(0x111111));
    TFlicker driver;
    driver.SetFlickerCtrl(&first);
    EXPECT_EQ(driver.StdColor(), TColor(0x111111));

    // Moving from a control that counts as customised: the colour moves along.
    ColorBox second(nullptr, TColor(0x222222));
    driver.SetFlickerCtrl(&second);
    EXPECT_EQ(driver.StdColor(), TColor(0x111111));
    EXPECT_EQ(second.Color(), TColor(0x111111));

    // A plain label has no colour the engine can use, so it reads clBtnFace: not stored,
    // and the next control's colour is adopted.
    QLabel label;
    driver.SetFlickerCtrl(&label);
    EXPECT_EQ(driver.StdColor(), TColor(0x111111));
    EXPECT_FALSE(driver.IsStdColorStored());
    ColorBox third(nullptr, TColor(0x333333));
    driver.SetFlickerCtrl(&third);
    EXPECT_EQ(driver.StdColor(), TColor(0x333333));
}

TEST(FlickerControl, StoredRuleFollowsTheKindOfControl) {
    TFlicker driver;
    EXPECT_TRUE(driver.IsStdColorStored());  // no control
    ColorBox box;
    driver.SetFlickerCtrl(&box);
    EXPECT_TRUE(driver.IsStdColorStored());
    QLabel label;
    driver.SetFlickerCtrl(&label);
    EXPECT_FALSE(driver.IsStdColorStored());
    // A picker's colourless read gives clBtnFace, which differs from its default clWindow.
    QDateTimeEdit picker;
    driver.SetFlickerCtrl(&picker);
    EXPECT_TRUE(driver.IsStdColorStored());
}

// A control whose "Color" is not a TColor.
class QColorBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
public:
    QColor Color() const { return color; }
    void SetColor(QColor c) { color = c; }
    QColor color{Qt::red};
};

TEST(FlickerControl, OnlyAColorPropertyOfTypeTColorIsUsed) {
    ColorBox box;
    const QMetaProperty property = ColorPropertyOf(&box);
    ASSERT_TRUE(property.isValid());
    EXPECT_STREQ(property.typeName(), "TColor");

    QColorBox other;
    EXPECT_FALSE(ColorPropertyOf(&other).isValid());
    EXPECT_FALSE(ColorPropertyOf(nullptr).isValid());
    TFlicker driver;
    driver.SetFlickerCtrl(&other);
    EXPECT_EQ(driver.StdColor(), clBtnFace);
    driver.SetFlickerEnabled(true);
    FlickerTicks(4);
    EXPECT_EQ(other.color, QColor(Qt::red));

    // A component on its way out is not touched.
    TComponent dying;
    dying.Destroying();
    EXPECT_FALSE(ColorPropertyOf(&dying).isValid());
}

TEST(FlickerControl, RemovingTheControlKeepsTheFlickerRunning) {
    TFlicker driver;
    auto box = std::make_unique<ColorBox>();
    driver.SetFlickerCtrl(box.get());
    driver.SetFlickerEnabled(true);
    box.reset();
    EXPECT_EQ(driver.FlickerCtrl(), nullptr);
    EXPECT_TRUE(Listed(&driver));
    FlickerTicks(4);  // reads clBtnFace, writes go nowhere
    driver.SetFlickerEnabled(false);
    EXPECT_FALSE(Listed(&driver));
}

TEST(FlickerLifetime, DestroyingARunningDriverLeavesNoTrace) {
    ColorBox box;
    auto driver = std::make_unique<TFlicker>();
    driver->SetFlickerCtrl(&box);
    driver->SetFlickerEnabled(true);
    driver->SetOneShotEnabled(true);
    TFlickerClient* gone = driver.get();
    driver.reset();
    EXPECT_FALSE(TFlicker::Family().IsListed(gone));
    EXPECT_FALSE(TFlicker::Family().TimerRunning());
    FlickerTicks(2);
}

TEST(FlickerLifetime, TheTimerOwnersDeathHandsANewTimerToARunningDriver) {
    auto owner = std::make_unique<TFlicker>();
    ASSERT_EQ(TFlicker::Family().TimerOwner(), owner.get());
    Driven survivor;
    owner->SetFlickerEnabled(true);
    survivor.driver.SetFlickerEnabled(true);
    owner.reset();
    EXPECT_EQ(TFlicker::Family().TimerOwner(), &survivor.driver);
    EXPECT_TRUE(TFlicker::Family().TimerRunning());
    EXPECT_EQ(TFlicker::Family().SharedTimer()->parent(), &survivor.driver);
    FlickerTicks(2);
    EXPECT_EQ(survivor.Shown(), kFlick);
}

TEST(FlickerLifetime, WithNoDriverRunningTheNextSwitchOnCreatesTheTimer) {
    auto owner = std::make_unique<TFlicker>();
    Driven late;
    ASSERT_EQ(TFlicker::Family().TimerOwner(), owner.get());
    owner.reset();
    EXPECT_EQ(TFlicker::Family().SharedTimer(), nullptr);
    late.driver.SetFlickerEnabled(true);
    EXPECT_EQ(TFlicker::Family().TimerOwner(), &late.driver);
    EXPECT_TRUE(TFlicker::Family().TimerRunning());
    FlickerTicks(2);
    EXPECT_EQ(late.Shown(), kFlick);
}

TEST(FlickerLifetime, TheRealTimerTicks) {
    Driven d;
    d.driver.SetFlickerInterval(250);
    d.driver.SetFlickerEnabled(true);
    QEventLoop loop;
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GT(d.box.writes, 2);  // attach, start, then at least one tick's change
}

// The timer wakes only for the ticks at which a colour changes; the ticks between still
// count, for a member that changes in between as for the one that waits.
TEST(FlickerEngine, TimerSkipsTheTicksBetweenChangesYetCountsThem) {
    Driven slow, joiner;
    slow.driver.SetFlickerInterval(1250);
    slow.driver.SetFlickerEnabled(true);
    EXPECT_EQ(TFlicker::Family().SharedTimer()->interval(), 1250);
    QEventLoop loop;
    QTimer::singleShot(380, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(slow.driver.ElapsedMs(), 0u);  // not counted yet: nothing woke
    joiner.driver.SetSynchroFlicker(false);
    joiner.driver.SetFlickerEnabled(true);  // counts the tick passed at 250 ms first
    EXPECT_EQ(slow.driver.ElapsedMs(), 250u);
    EXPECT_EQ(joiner.driver.ElapsedMs(), 0u);
    // The joiner changes two ticks on (at 750 ms), the slow one at 1250 ms, on the grid.
    QTimer::singleShot(620, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(joiner.Shown(), kFlick);
    EXPECT_EQ(slow.Shown(), kStd);
    QTimer::singleShot(450, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(slow.Shown(), kFlick);
    slow.driver.SetFlickerEnabled(false);
    joiner.driver.SetFlickerEnabled(false);
    EXPECT_FALSE(TFlicker::Family().TimerRunning());
}

// A change due soon is made at once for a caller that repaints anyway; one further away
// waits for its tick, and the grid keeps its phase after an early change.
TEST(FlickerEngine, ChangeDueSoonIsMadeAtOnce) {
    using std::chrono::milliseconds;
    Driven d;
    d.driver.SetFlickerEnabled(true);  // the first change is due 500 ms on
    TFlicker::Family().ChangeIfDueWithin(milliseconds(100));
    EXPECT_EQ(d.Shown(), kStd);
    TFlicker::Family().ChangeIfDueWithin(milliseconds(600));
    EXPECT_EQ(d.Shown(), kFlick);
    // The next change stays on the grid: 1000 ms after the start, not 500 ms after now.
    const int next = TFlicker::Family().SharedTimer()->remainingTime();
    EXPECT_GT(next, 900);
    EXPECT_LE(next, 1000);
    d.driver.SetFlickerEnabled(false);
}

}  // namespace

#include "FlickerTest.moc"
