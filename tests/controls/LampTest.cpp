/*
 * Drives TTriStateLamp through its states, colours, texts and flashes, and compares its colour,
 * caption and grabbed pictures with fixed expectations. Time is moved by hand: FlickerTicks steps
 * the blink engine, and at the default interval of 500 every second tick changes the colour, so
 * the tests count ticks instead of waiting. A lamp blinks through its driver, and the drivers
 * share the list and timer of TFlicker::Family(), so a lamp left running would disturb the tests
 * that look there.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/Labels.h"

namespace {

// Reads the driver's switch and not the lamp's state, so a test can tell the two apart.
bool Blinking(const TTriStateLamp& lamp) { return lamp.Driver()->FlickerEnabled(); }

TEST(TriStateLamp, NewLampIsOffOnButtonFaceAndLeavesTheCaption) {
    TTriStateLamp lamp;
    EXPECT_EQ(lamp.LampState(), tsOff);
    EXPECT_EQ(lamp.Color(), clBtnFace);
    EXPECT_EQ(lamp.OffColor(), clBtnFace);
    EXPECT_EQ(lamp.OnColor(), clAqua);
    EXPECT_EQ(lamp.BlinkColor(), clYellow);
    EXPECT_EQ(lamp.OneShotColor(), clWhite);
    EXPECT_EQ(lamp.BlinkInterval(), 500u);
    EXPECT_FALSE(Blinking(lamp));
    EXPECT_EQ(lamp.Driver()->FlickerCtrl(), &lamp);
    EXPECT_TRUE(lamp.Caption().isEmpty());
    // The state travels by name.
    const QMetaProperty state =
        lamp.metaObject()->property(lamp.metaObject()->indexOfProperty("LampState"));
    EXPECT_STREQ(state.enumerator().valueToKey(tsBlink), "tsBlink");
}

TEST(TriStateLamp, IsNoPlainLabelForAFlickerDriversStoredRule) {
    TTriStateLamp lamp;
    TFlicker driver;
    // The same driver is pointed at a lamp and then at a plain QLabel with nothing else set in
    // between, so the change in its answer comes from the control alone.
    driver.SetFlickerCtrl(&lamp);
    EXPECT_TRUE(driver.IsStdColorStored());
    QLabel label;
    driver.SetFlickerCtrl(&label);
    EXPECT_FALSE(driver.IsStdColorStored());
}

TEST(TriStateLamp, RemainingTimeDisplayBlinksAndStopsWithTheCaptionUntouched) {
    TTriStateLamp lamp;
    lamp.SetCaption("00:03:00");
    lamp.SetLampState(tsBlink);
    // Blinking begins with the off colour, so entering tsBlink changes nothing on the face yet.
    EXPECT_EQ(lamp.Color(), clBtnFace);
    EXPECT_TRUE(Blinking(lamp));
    // One entry for each tick: the colour changes on ticks 2, 4 and 6 and holds on the odd ones.
    // The last leaves the lamp yellow, so tsOn below has to replace the blink colour.
    const TColor expected[] = {clBtnFace, clYellow, clYellow, clBtnFace, clBtnFace, clYellow};
    for (TColor e : expected) {
        FlickerTicks();
        EXPECT_EQ(lamp.Color(), e);
    }
    lamp.SetCaption("00:02:59");
    lamp.SetLampState(tsOn);
    EXPECT_EQ(lamp.Color(), clAqua);
    EXPECT_FALSE(Blinking(lamp));
    lamp.SetLampState(tsBlink);
    lamp.SetLampState(tsOff);
    EXPECT_EQ(lamp.Color(), clBtnFace);
    EXPECT_FALSE(Blinking(lamp));
    EXPECT_FALSE(TFlicker::Family().IsListed(lamp.Driver()));
    EXPECT_EQ(lamp.Caption(), "00:02:59");
}

TEST(TriStateLamp, CannotBlinkWhenBlinkColorIsOffColor) {
    TTriStateLamp lamp;
    lamp.SetBlinkColor(clBtnFace);
    lamp.SetLampState(tsBlink);
    EXPECT_EQ(lamp.LampState(), tsOff);
    // The refusal is tried from tsOn as well: a refused tsBlink keeps the state the lamp had and
    // does not fall back to tsOff.
    lamp.SetLampState(tsOn);
    lamp.SetLampState(tsBlink);
    EXPECT_EQ(lamp.LampState(), tsOn);
    EXPECT_EQ(lamp.Color(), clAqua);
}

TEST(TriStateLamp, BlinkColorMadeOffColorWhileBlinkingFreezesUntilTheNextSync) {
    TTriStateLamp lamp;
    lamp.SetLampState(tsBlink);
    FlickerTicks(2);
    ASSERT_EQ(lamp.Color(), clYellow);
    lamp.SetBlinkColor(clBtnFace);
    // Six ticks would bring three colour changes at this interval.
    FlickerTicks(6);
    EXPECT_EQ(lamp.Color(), clYellow);  // the driver runs, the rule refuses its writes
    EXPECT_TRUE(Blinking(lamp));
    // OnColor has no part in the blinking, but setting it makes the lamp apply its rules again.
    // The blink and off colours are equal by now, so tsBlink cannot stand and the lamp drops to
    // tsOff.
    lamp.SetOnColor(TColor(0x00FF00));
    EXPECT_EQ(lamp.LampState(), tsOff);
    EXPECT_FALSE(Blinking(lamp));
    EXPECT_EQ(lamp.Color(), clBtnFace);
}

TEST(TriStateLamp, WhileBlinkingOnlyTheTwoBlinkColoursPass) {
    TTriStateLamp lamp;
    lamp.SetLampState(tsBlink);
    // No ticks run here, so a colour seen comes from ApplyLampColor alone. This first one is
    // neither the off nor the blink colour and is dropped.
    lamp.ApplyLampColor(TColor(0x0000FF));
    EXPECT_EQ(lamp.Color(), clBtnFace);
    lamp.ApplyLampColor(clYellow);
    EXPECT_EQ(lamp.Color(), clYellow);
    lamp.ApplyLampColor(clBtnFace);
    EXPECT_EQ(lamp.Color(), clBtnFace);
}

TEST(TriStateLamp, DriverSwitchedOffUnderABlinkingLampLeavesTheList) {
    // The off colour is written before the removal, so the lamp's re-start of its blinking
    // from inside that write does not keep the driver running.
    TTriStateLamp lamp;
    lamp.SetLampState(tsBlink);
    lamp.Driver()->SetFlickerEnabled(false);
    EXPECT_FALSE(TFlicker::Family().IsListed(lamp.Driver()));
    // The timer is shared, so this also needs the earlier tests to have left no driver running.
    EXPECT_FALSE(TFlicker::Family().TimerRunning());
}

TEST(TriStateLamp, InactiveLampAcceptsEveryStateAndStillBlinks) {
    TTriStateLamp lamp;
    lamp.SetOnText("on");
    lamp.SetOffText("off");
    lamp.SetCaption("mine");
    // OnColor equal to OffColor makes the lamp inactive: it still takes states but leaves the
    // caption alone. This has to come before the first state change, or tsOn would put "on" in
    // place of "mine".
    lamp.SetOnColor(clBtnFace);
    lamp.SetLampState(tsOn);
    EXPECT_EQ(lamp.LampState(), tsOn);
    EXPECT_EQ(lamp.Color(), clBtnFace);
    lamp.SetLampState(tsBlink);
    EXPECT_TRUE(Blinking(lamp));
    FlickerTicks(2);
    EXPECT_EQ(lamp.Color(), clYellow);
    FlickerTicks(2);
    EXPECT_EQ(lamp.Color(), clBtnFace);
    EXPECT_EQ(lamp.Caption(), "mine");
    lamp.SetLampState(tsOff);
    EXPECT_FALSE(Blinking(lamp));
}

TEST(TriStateLamp, TextsFollowTheStateOnceAnyIsSet) {
    struct Case {
        TTriState state;
        QString caption;
    };
    TTriStateLamp lamp;
    lamp.SetCaption("mine");
    // One text is enough to put all three in charge of the caption: "mine" is replaced at once,
    // and a state without a text shows an empty caption, not the old one.
    lamp.SetOffText("Off");
    EXPECT_EQ(lamp.Caption(), "Off");
    for (const Case& c : {Case{tsOn, ""}, Case{tsBlink, ""}, Case{tsOff, "Off"}}) {
        lamp.SetLampState(c.state);
        EXPECT_EQ(lamp.Caption(), c.caption) << int(c.state);
    }
    lamp.SetOnText("On");
    lamp.SetBlinkText("Blink");
    for (const Case& c : {Case{tsOn, "On"}, Case{tsBlink, "Blink"}, Case{tsOff, "Off"}}) {
        lamp.SetLampState(c.state);
        EXPECT_EQ(lamp.Caption(), c.caption) << int(c.state);
    }
}

TEST(TriStateLamp, DriverOnlySettingsWaitForTheNextChange) {
    TTriStateLamp lamp;
    lamp.SetLampState(tsBlink);
    FlickerTicks(2);
    ASSERT_EQ(lamp.Color(), clYellow);
    // At 250 one tick is a whole interval, so the colour now changes on each tick below instead of
    // on every second one.
    lamp.SetBlinkInterval(250);
    EXPECT_EQ(lamp.Color(), clYellow);
    FlickerTicks(1);
    EXPECT_EQ(lamp.Color(), clBtnFace);
    FlickerTicks(1);
    EXPECT_EQ(lamp.Color(), clYellow);
}

TEST(TriStateLamp, FlashInTsOnReturnsToOnColor) {
    TTriStateLamp lamp;
    lamp.SetLampState(tsOn);
    // The flash lasts two ticks: white holds through the first, and the second brings back the
    // colour of the state.
    lamp.SetOneShotEnabled(true);
    EXPECT_EQ(lamp.Color(), clWhite);
    FlickerTicks();
    EXPECT_EQ(lamp.Color(), clWhite);
    FlickerTicks();
    EXPECT_EQ(lamp.Color(), clAqua);
    EXPECT_FALSE(lamp.OneShotEnabled());
    EXPECT_FALSE(TFlicker::Family().IsListed(lamp.Driver()));
}

TEST(TriStateLamp, FlashInTsBlinkHoldsThenBlinkingGoesOnInTheCommonPhase) {
    TTriStateLamp lamp, other;
    lamp.SetLampState(tsBlink);
    other.SetLampState(tsBlink);
    FlickerTicks();
    // The flash starts after tick 1 and so spans ticks 2 and 3. The other lamp turns yellow at
    // tick 2 and by its own count would stay so until tick 4; it is back at the off colour on tick
    // 3 because the end of the flash restarts the phase for both.
    lamp.SetOneShotEnabled(true);
    EXPECT_EQ(lamp.Color(), clWhite);
    FlickerTicks();
    EXPECT_EQ(lamp.Color(), clWhite);  // the flash has half its length to go
    EXPECT_EQ(other.Color(), clYellow);
    FlickerTicks();
    EXPECT_FALSE(lamp.OneShotEnabled());
    EXPECT_EQ(lamp.Color(), clBtnFace);
    EXPECT_EQ(other.Color(), clBtnFace);  // resynchronised with the lamp
    for (int i = 0; i < 4; ++i) {
        FlickerTicks();
        EXPECT_EQ(lamp.Color(), other.Color());
    }
}

TEST(TriStateLamp, DestroyedWhileBlinkingLeavesNoRunningDriver) {
    auto lamp = std::make_unique<TTriStateLamp>();
    lamp->SetLampState(tsBlink);
    lamp->SetOneShotEnabled(true);
    // Taken while the lamp lives. After the reset it is only a value to look up in the list and
    // must not be dereferenced.
    TFlickerClient* driver = lamp->Driver();
    lamp.reset();
    EXPECT_FALSE(TFlicker::Family().IsListed(driver));
    EXPECT_FALSE(TFlicker::Family().TimerRunning());
    FlickerTicks(2);
}

TEST(TriStateLamp, PaintsItsColourUnlessTransparent) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    window.setPalette(palette);
    window.resize(120, 40);
    auto* lamp = new TTriStateLamp(&window);
    lamp->SetAutoSize(false);
    lamp->setGeometry(0, 0, 100, 30);
    lamp->SetLampState(tsOn);
    // The lamp has no caption, so the pixel near its corner shows background only: the lamp's own
    // colour, then the magenta of the window behind it.
    QImage image = window.grab().toImage();
    EXPECT_EQ(PixelAt(image, 2, 2), ColorToRGB(clAqua));
    lamp->SetTransparent(true);
    image = window.grab().toImage();
    EXPECT_EQ(PixelAt(image, 2, 2), FromQColor(Qt::magenta));
}

}  // namespace

namespace {

// The lamp as drawn at a fixed size.
QImage Drawn(const QString& caption, bool showAccelChar, bool wordWrap = false) {
    // Auto-size is off and the geometry fixed, so two results always have one size and can differ
    // only in what was drawn.
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 90, 60);
    lamp.SetShowAccelChar(showAccelChar);
    lamp.SetWordWrap(wordWrap);
    lamp.SetCaption(caption);
    return lamp.grab().toImage();
}

TEST(TriStateLamp, AmpersandsMarkTheAccessKeyUnlessShowAccelCharIsOff) {
    EXPECT_TRUE(TTriStateLamp().ShowAccelChar());
    // "&&" is one literal "&"; without ShowAccelChar every "&" is drawn as written.
    EXPECT_EQ(Drawn("A&&B", true), Drawn("A&B", false));
    EXPECT_NE(Drawn("A&B", true), Drawn("A&B", false));
    EXPECT_NE(Drawn("A&&B", false), Drawn("A&B", false));
    // Switching it redraws the caption already drawn.
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 90, 60);
    // The grab before the switch matters: the caption has then been drawn once, and a picture kept
    // from that time would fail the second comparison.
    lamp.SetCaption("A&&B");
    EXPECT_EQ(lamp.grab().toImage(), Drawn("A&B", false));
    lamp.SetShowAccelChar(false);
    EXPECT_EQ(lamp.grab().toImage(), Drawn("A&&B", false));
}

TEST(TriStateLamp, WordWrapRedrawsTheCaption) {
    const QString caption = "wrap wrap wrap wrap";
    // Makes sure that wrapping changes the picture at this width; otherwise the comparisons below
    // would pass even if SetWordWrap did nothing.
    ASSERT_NE(Drawn(caption, true, true), Drawn(caption, true, false));
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 90, 60);
    lamp.SetCaption(caption);
    EXPECT_EQ(lamp.grab().toImage(), Drawn(caption, true, false));
    lamp.SetWordWrap(true);
    EXPECT_TRUE(lamp.WordWrap());
    EXPECT_EQ(lamp.grab().toImage(), Drawn(caption, true, true));
}

TEST(TriStateLamp, AutoSizeFitsTheCaptionAsDrawn) {
    TTriStateLamp marked, plain;
    plain.SetShowAccelChar(false);
    // Four characters are stored but three are drawn, as in the other lamp, so the size has to
    // come from the drawn text.
    marked.SetCaption("A&&B");
    plain.SetCaption("A&B");
    EXPECT_EQ(marked.size(), plain.size());
}

TEST(TriStateLamp, AutoSizeFitsTheCaptionUnlessSwitchedOff) {
    QWidget window;
    auto* lamp = new TTriStateLamp(&window);
    lamp->BeginLoading();
    lamp->setGeometry(0, 0, 320, 80);
    lamp->SetCaption("00:00:00");
    EXPECT_EQ(lamp->size(), QSize(320, 80));  // nothing moves while loading
    // The fit put off during loading is made up here, and the geometry set above gives way to the
    // size hint.
    lamp->Loaded();
    EXPECT_EQ(lamp->size(), lamp->sizeHint());
    lamp->SetAutoSize(false);
    lamp->setGeometry(0, 0, 320, 80);
    lamp->SetCaption("00:00:01");
    EXPECT_EQ(lamp->size(), QSize(320, 80));
}

}  // namespace
