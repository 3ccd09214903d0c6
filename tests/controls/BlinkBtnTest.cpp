/*
 * Checks how blinking and one-shot flashing override a button's own colour and give it back, and
 * how the buttons of a family share one timer and one phase. MakeBlinker builds a configured
 * button at rest; a test starts it, advances time with BlinkTicks and reads the colour. Buttons
 * are held by local pointers, so the shared family is empty again when a test ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ControlsTestSupport.h"
#include "controls/BlinkBtn.h"
#include "controls/Labels.h"

namespace {

constexpr TColor kOwn{0x224466};
constexpr TColor kBlink{0x00FFFF};

std::unique_ptr<TBlinkBtn> MakeBlinker(TColor color = kOwn) {
    auto b = std::make_unique<TBlinkBtn>();
    b->SetColor(color);
    b->SetBlinkColor(kBlink);
    b->SetOneShotColor(clWhite);
    return b;
}

TEST(BlinkBtn, BlinksBetweenItsCapturedColourAndBlinkColor) {
    auto b = MakeBlinker();
    EXPECT_EQ(b->SavedColor(), clBtnFace);  // captured at creation
    b->SetBlinkEnabled(true);
    EXPECT_EQ(b->SavedColor(), kOwn);
    EXPECT_EQ(b->Color(), kOwn);
    // The colour changes on every second tick of 250 ms: own at 250, blink at 500 and 750, own at
    // 1000 and 1250, blink at 1500.
    const TColor expected[] = {kOwn, kBlink, kBlink, kOwn, kOwn, kBlink};
    for (TColor e : expected) {
        BlinkTicks();
        EXPECT_EQ(b->Color(), e);
    }
    b->SetBlinkEnabled(false);
    EXPECT_EQ(b->Color(), kOwn);
    EXPECT_FALSE(TBlinkBtn::Family().IsListed(b.get()));
    EXPECT_FALSE(TBlinkBtn::Family().TimerRunning());
}

// The start captured kOwn, so a colour set afterwards is painted over by the blinking and lost.
TEST(BlinkBtn, ColourSetWhileBlinkingIsReplacedAndNotRestored) {
    auto b = MakeBlinker();
    b->SetBlinkEnabled(true);
    b->SetColor(TColor(0x0000FF));
    BlinkTicks(2);
    EXPECT_EQ(b->Color(), kBlink);
    b->SetBlinkEnabled(false);
    EXPECT_EQ(b->Color(), kOwn);
}

// The flash starts while kBlink shows. A second capture here would make kBlink the colour to
// return to.
TEST(BlinkBtn, AFlashOnABlinkingButtonKeepsTheSavedColour) {
    auto b = MakeBlinker();
    b->SetBlinkEnabled(true);
    BlinkTicks(2);
    ASSERT_EQ(b->Color(), kBlink);
    b->SetOneShotEnabled(true);
    EXPECT_EQ(b->Color(), clWhite);
    EXPECT_EQ(b->SavedColor(), kOwn);
    // The flash alone: it captures, shows white and returns.
    auto f = MakeBlinker(TColor(0x333333));
    f->SetOneShotEnabled(true);
    EXPECT_EQ(f->SavedColor(), TColor(0x333333));
    EXPECT_EQ(f->Color(), clWhite);
    BlinkTicks(2);
    EXPECT_EQ(f->Color(), TColor(0x333333));
    EXPECT_FALSE(f->OneShotEnabled());
}

TEST(BlinkBtn, FamiliesKeepTheirOwnTimersAndPhases) {
    auto a = MakeBlinker();
    auto b = MakeBlinker();
    TTriStateLamp lamp;
    EXPECT_NE(TBlinkBtn::Family().SharedTimer(), TFlicker::Family().SharedTimer());
    a->SetBlinkEnabled(true);
    BlinkTicks();
    lamp.SetLampState(tsBlink);  // resyncs lamps only
    EXPECT_EQ(a->ElapsedMs(), 250u);
    // A start sets the whole family back to zero, which keeps its members in step.
    b->SetBlinkEnabled(true);  // resyncs the buttons
    EXPECT_EQ(a->ElapsedMs(), 0u);
    for (int i = 0; i < 5; ++i) {
        BlinkTicks();
        EXPECT_EQ(a->Color(), b->Color());
    }
    EXPECT_TRUE(TFlicker::Family().IsListed(lamp.Driver()));
    EXPECT_FALSE(TFlicker::Family().IsListed(a.get()));
    EXPECT_EQ(lamp.Color(), clBtnFace);  // the buttons' ticks do not move the lamp
}

// The first button created holds the timer. When it dies the timer passes to one still running;
// with none running it is dropped, although idle still exists.
TEST(BlinkBtn, TimerOwnerDestroyedWhileOthersRun) {
    auto owner = MakeBlinker();
    ASSERT_EQ(TBlinkBtn::Family().TimerOwner(), owner.get());
    auto runner = MakeBlinker();
    auto idle = MakeBlinker();
    owner->SetBlinkEnabled(true);
    runner->SetBlinkEnabled(true);
    owner.reset();
    EXPECT_EQ(TBlinkBtn::Family().TimerOwner(), runner.get());
    EXPECT_TRUE(TBlinkBtn::Family().TimerRunning());
    BlinkTicks(2);
    EXPECT_EQ(runner->Color(), kBlink);

    runner.reset();
    EXPECT_EQ(TBlinkBtn::Family().SharedTimer(), nullptr);
    idle->SetOneShotEnabled(true);  // a later start gets a timer of its own
    EXPECT_EQ(TBlinkBtn::Family().TimerOwner(), idle.get());
    EXPECT_TRUE(TBlinkBtn::Family().TimerRunning());
    BlinkTicks(2);
    EXPECT_EQ(idle->Color(), kOwn);
}

}  // namespace
