/*
 * Clicks and sets a TTriStateBtn, steps its blink engine by hand with BlinkTicks, and checks the
 * state, face colour, caption and blink list that result. A click moves the state by the FromOff,
 * FromOn and FromBlink settings and, with WinkEnabled, starts a white flash that lasts two ticks;
 * the look of the new state may have to wait for its end. Buttons share the list and timer of
 * TBlinkBtn::Family(), so the tests also check that a stopped or destroyed button is gone from
 * there.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/SomeBtns.h"

namespace {

bool Listed(TTriStateBtn* b) { return TBlinkBtn::Family().IsListed(b); }

// The main window's start button, loaded the way its window loads it.
std::unique_ptr<TTriStateBtn> StartButton() {
    // What is set between BeginLoading and Loaded is only stored; Loaded applies it. FromOff keeps
    // its default, so clicks lead from tsOff to tsOn and then back and forth between tsBlink and
    // tsOn. No click returns to tsOff; only SetLampState does.
    auto b = std::make_unique<TTriStateBtn>();
    b->BeginLoading();
    b->SetFromOn(tsBlink);
    b->SetFromBlink(tsOn);
    b->SetOnText("Pouse");
    b->SetOffText("Start");
    b->SetBlinkText("ReStart");
    b->SetWinkEnabled(true);
    b->SetBevelStyle(cbRaised);
    b->Loaded();
    return b;
}

// Face and caption are compared as one value, so a failure reports both.
struct Shown {
    TColor face;
    QString caption;
    bool operator==(const Shown&) const = default;
};
// GoogleTest finds this operator through the namespace of Shown, so the two have to stay together.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << std::hex << s.face.Value() << " " << s.caption.toStdString();
}
Shown Of(const TTriStateBtn& b) { return {b.Color(), b.Caption()}; }

TEST(TriStateBtn, LoadedStartButtonShowsStart) {
    auto b = StartButton();
    EXPECT_FALSE(b->IsLoading());
    EXPECT_EQ(Of(*b), (Shown{clBtnFace, "Start"}));
    EXPECT_EQ(b->BlinkColor(), clYellow);
    EXPECT_EQ(b->OneShotColor(), clWhite);
    EXPECT_FALSE(Listed(b.get()));
}

TEST(TriStateBtn, WhileLoadedTheRulesStandAside) {
    auto b = std::make_unique<TTriStateBtn>();
    b->BeginLoading();
    b->SetOffText("Start");
    b->SetColor(TColor(0x0000FF));
    b->SetBlinkEnabled(true);
    EXPECT_TRUE(b->BlinkEnabled());  // a plain switch while loaded
    // The state moves during loading, but the colour set by hand and the empty caption stay until
    // Loaded, which then shows the look of tsOn.
    b->SetLampState(tsOn);
    EXPECT_EQ(b->Color(), TColor(0x0000FF));
    EXPECT_TRUE(b->Caption().isEmpty());
    b->SetBlinkEnabled(false);
    b->Loaded();
    EXPECT_EQ(Of(*b), (Shown{clAqua, ""}));  // tsOn with texts: OnText, empty
}

TEST(TriStateBtn, ClicksOfTheStartButtonWinkAndCycle) {
    auto b = StartButton();
    std::vector<TTriState> seen;
    b->SetOnClick([&](QObject* sender) {
        EXPECT_EQ(sender, b.get());
        seen.push_back(b->LampState());
    });
    struct Step {
        TTriState next;
        Shown during;
        Shown after;
    };
    // The caption does not always wait for the flash: on the way to tsBlink it changes at once,
    // while on the way to tsOn the old one stays until the flash ends. So the first click shows
    // "Start" on white and two ticks later "Pouse" on aqua.
    const Step steps[] = {
        {tsOn, {clWhite, "Start"}, {clAqua, "Pouse"}},
        {tsBlink, {clWhite, "ReStart"}, {clBtnFace, "ReStart"}},
        {tsOn, {clWhite, "ReStart"}, {clAqua, "Pouse"}},
        {tsBlink, {clWhite, "ReStart"}, {clBtnFace, "ReStart"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.next));
        b->click();
        EXPECT_EQ(b->LampState(), s.next);
        EXPECT_EQ(seen.back(), s.next);  // the handler sees the new state
        EXPECT_EQ(Of(*b), s.during);
        BlinkTicks();
        EXPECT_EQ(Of(*b), s.during);
        BlinkTicks();
        EXPECT_EQ(Of(*b), s.after);
        EXPECT_FALSE(b->OneShotEnabled());
    }
    // Blinking after the flash: OffColor first, BlinkColor every 500 ms.
    EXPECT_TRUE(b->BlinkEnabled());
    // The count starts at the end of the last flash: yellow comes on the second tick after it and
    // goes on the fourth.
    const TColor expected[] = {clBtnFace, clYellow, clYellow, clBtnFace};
    for (TColor e : expected) {
        BlinkTicks();
        EXPECT_EQ(b->Color(), e);
    }
    // One call for each click; the ends of flashes and the blinks call no handler.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(TriStateBtn, WindowSetsOffDuringAFlashAndItShowsWhenTheFlashEnds) {
    auto b = StartButton();
    b->click();  // tsOn
    BlinkTicks(2);
    b->click();  // tsBlink, flashing
    // The state is off at once, but the running flash keeps the face white for its two ticks.
    b->SetLampState(tsOff);
    EXPECT_EQ(b->Color(), clWhite);
    BlinkTicks(2);
    EXPECT_EQ(Of(*b), (Shown{clBtnFace, "Start"}));
    EXPECT_FALSE(b->BlinkEnabled());
    EXPECT_FALSE(Listed(b.get()));

    // Without a flash running, off shows at once and blinking stops.
    b->click();
    // Lets each flash run out before the next step; a click during a flash takes another course,
    // as the next test shows.
    BlinkTicks(2);
    b->click();
    BlinkTicks(2);
    ASSERT_TRUE(b->BlinkEnabled());
    b->SetLampState(tsOff);
    EXPECT_EQ(Of(*b), (Shown{clBtnFace, "Start"}));
    EXPECT_FALSE(Listed(b.get()));
}

TEST(TriStateBtn, SecondClickDuringTheFlashStartsNoNewFlash) {
    auto b = StartButton();
    b->click();
    BlinkTicks();
    // The face leaves white here although the flash still runs. With one tick before this click
    // and two after it, the flash lasts three ticks in all.
    b->click();  // tsBlink; face OffColor until the running flash ends
    EXPECT_EQ(b->LampState(), tsBlink);
    EXPECT_EQ(b->Color(), clBtnFace);
    // Blinking starts now and restarts the one counter, so the flash has its full length.
    BlinkTicks();
    EXPECT_TRUE(b->OneShotEnabled());
    EXPECT_EQ(b->Color(), clBtnFace);
    BlinkTicks();
    EXPECT_FALSE(b->OneShotEnabled());
    EXPECT_EQ(Of(*b), (Shown{clBtnFace, "ReStart"}));
    EXPECT_TRUE(b->BlinkEnabled());
}

TEST(TriStateBtn, FromStatesDecideTheNextState) {
    struct Case {
        TTriState start;
        TTriState after;
    };
    // Defaults: off and on toggle; a click in tsBlink stays there.
    for (Case c : {Case{tsOff, tsOn}, Case{tsOn, tsOff}, Case{tsBlink, tsBlink}}) {
        TTriStateBtn b;
        b.SetLampState(c.start);
        int clicks = 0;
        b.SetOnClick([&](QObject*) { ++clicks; });
        b.click();
        EXPECT_EQ(b.LampState(), c.after) << int(c.start);
        // The handler is called even where the click leaves the state as it was, as in tsBlink.
        EXPECT_EQ(clicks, 1);
    }
}

TEST(TriStateBtn, LampModeIgnoresClicksButStillWinksAndFires) {
    auto b = std::make_unique<TTriStateBtn>();
    b->BeginLoading();
    b->SetLampMode(true);
    b->SetWinkEnabled(true);
    b->Loaded();
    EXPECT_EQ(b->BevelStyle(), cbRaised);
    // Looks at the Tab bit alone; other ways to get the focus are left open.
    EXPECT_FALSE(b->focusPolicy() & Qt::TabFocus);
    int clicks = 0;
    b->SetOnClick([&](QObject*) { ++clicks; });
    b->click();
    EXPECT_EQ(b->LampState(), tsOff);
    EXPECT_EQ(b->Color(), clWhite);
    EXPECT_EQ(clicks, 1);
}

TEST(TriStateBtn, BlinkRefusedWhenBlinkColorIsOffColor) {
    TTriStateBtn b;
    b.SetFromOff(tsBlink);
    b.SetBlinkColor(clBtnFace);
    // FromOff asks for tsBlink, but the blink colour equals the off colour, so the click leaves
    // the state at tsOff.
    b.click();
    EXPECT_EQ(b.LampState(), tsOff);
    EXPECT_FALSE(b.BlinkEnabled());
}

TEST(TriStateBtn, InactiveButtonIsAnOrdinaryBlinkButton) {
    TTriStateBtn b;
    b.SetOffText("off");
    // Equal on and off colours make the button inactive, so the clicks below change neither colour
    // nor caption.
    b.SetOnColor(clBtnFace);
    b.SetCaption("mine");
    b.click();
    EXPECT_EQ(b.LampState(), tsOn);  // the state still moves
    EXPECT_EQ(b.Color(), clBtnFace);
    b.SetColor(TColor(0x0000FF));
    EXPECT_EQ(b.Color(), TColor(0x0000FF));
    b.SetBlinkEnabled(true);  // a plain switch
    EXPECT_TRUE(b.BlinkEnabled());
    BlinkTicks(2);
    EXPECT_EQ(b.Color(), clYellow);
    b.SetBlinkEnabled(false);
    // Switching off brings back the colour set by hand, not OffColor, so the blink must not
    // overwrite it for good.
    EXPECT_EQ(b.Color(), TColor(0x0000FF));
    EXPECT_EQ(b.Caption(), "mine");
}

TEST(TriStateBtn, WithoutTextsTheCaptionIsNeverChanged) {
    TTriStateBtn b;
    b.SetFromOn(tsBlink);
    b.SetWinkEnabled(true);
    b.SetCaption("00");
    // Four clicks pass through tsOn and tsBlink twice each, and three ticks outlast each flash, so
    // a caption written at its end would be seen.
    for (int i = 0; i < 4; ++i) {
        b.click();
        BlinkTicks(3);
        EXPECT_EQ(b.Caption(), "00");
    }
    b.SetLampState(tsOff);
    EXPECT_EQ(b.Caption(), "00");
}

TEST(TriStateBtn, DestroyedWhileBlinkingAndFlashingLeavesNoTrace) {
    auto b = StartButton();
    b->click();
    BlinkTicks(2);
    b->click();  // blinking, flash running
    // Converted while the button lives; afterwards it serves only for the lookup in the list.
    TFlickerClient* gone = b.get();
    b.reset();
    EXPECT_FALSE(TBlinkBtn::Family().IsListed(gone));
    EXPECT_FALSE(TBlinkBtn::Family().TimerRunning());
    BlinkTicks(2);
}

}  // namespace

namespace {

TEST(TriStateBtn, StoredPropertiesAreWrittenByName) {
    const QJsonObject stored =
        QJsonDocument::fromJson(R"({"OffText": "Start", "OnText": "Pouse", "BlinkText": "ReStart",
            "FromOff": "tsOn", "FromOn": "tsBlink", "FromBlink": "tsOn", "WinkEnabled": true,
            "BevelStyle": "cbRaised", "Caption": "Start", "OnColor": 65280})")
            .object();
    TTriStateBtn b;
    // QJsonObject goes through its keys in sorted order, so Caption is written before OffText.
    // Loading keeps the rules from acting between the writes.
    b.BeginLoading();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // An unknown name gives an invalid property whose write returns false, so a renamed
        // property fails here with its key.
        const QMetaProperty property =
            b.metaObject()->property(b.metaObject()->indexOfProperty(it.key().toLatin1()));
        EXPECT_TRUE(property.write(&b, it.value().toVariant())) << it.key().toStdString();
    }
    b.Loaded();
    EXPECT_EQ(b.FromOn(), tsBlink);
    EXPECT_EQ(b.FromBlink(), tsOn);
    EXPECT_EQ(b.BevelStyle(), cbRaised);
    // 65280 is 255 * 256, that is 0x00FF00.
    EXPECT_EQ(b.OnColor(), TColor(0x00FF00));
    EXPECT_TRUE(b.WinkEnabled());
    EXPECT_EQ(b.Caption(), "Start");
}

}  // namespace
