// What a later launch's request does to the running window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/Phrases.h"
#include "app/Remote.h"
#include "app/Unit1.h"
#include "controls/Labels.h"
#include "controls/SomeBtns.h"
#include "platform/shell/Application.h"
#include "platform/sound/PlaySound.h"
#include "tests/app/Silence.h"
#include "tests/app/SpeechLog.h"
#include "timeentry/FmtEdit.h"
#include "timing/ThTimer.h"

namespace {

using CommandLine::Request;

// Holds a real main window whose speech, sounds and message boxes go to recorders or silence. The
// fixture is itself the message display, so a box becomes an entry in messages_ and never waits
// for a user.
class Launch : public testing::Test, public Application::TMessageDisplay {
protected:
    // The path, the sound player and the message display are set before the window is made, so its
    // constructor already meets them. A failed ASSERT here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(speech_.lib, nullptr) << dlerror();
        speech_.clear();
        TForm1::ExecutablePath = dir_.filePath("zolvane");
        WithoutSoundServer(dir_);
        SetSoundPlayer(&silence_);
        Application::SetMessageDisplay(this);
        form_ = std::make_unique<TForm1>();
        form_->ThreadTimer1->SetInterval(0);  // the test drives the ticks
        // Cleared a second time so that anything said while the window was being made does not
        // count as spoken by the test.
        speech_.clear();
    }
    // The window goes first, while the player and the display it may use are still registered.
    // Both point into this fixture, so they must be unregistered before it is destroyed.
    void TearDown() override {
        form_.reset();
        SetSoundPlayer(nullptr);
        Application::SetMessageDisplay(nullptr);
        TForm1::ExecutablePath.clear();
    }
    void ShowMessage(const QString& message) override { messages_.push_back(message); }
    static Request Start(const QString& total) {
        Request r;
        r.start = total;
        return r;
    }
    // Describes a countdown that has just begun: CountTime is still 0, so call it before the first
    // Tick.
    void ExpectRunning(const QString& total) {
        EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOn);
        EXPECT_EQ(form_->TriStateLamp1->Caption(), total);
        EXPECT_EQ(form_->TriStateLamp1->LampState(), tsBlink);
        EXPECT_TRUE(form_->ThreadTimer1->Enabled());
        // isHidden asks for the box's own state. isVisible would be false anyway while the window
        // itself is not shown.
        EXPECT_TRUE(form_->ReStartCheckBox->isHidden());
        EXPECT_EQ(form_->TriStateBtn1->toolTip(), "一時停止します");
        EXPECT_EQ(form_->CountTime, 0);
        EXPECT_EQ(form_->TimeEdit1->GetTimeText(), total);
    }

    SilentPlayer silence_;
    QTemporaryDir dir_;
    SpeechLog speech_;
    std::vector<QString> messages_;
    // Null when SetUp stops early; TearDown's reset copes with that.
    std::unique_ptr<TForm1> form_;
};

TEST_F(Launch, StartFromIdleIsAFreshStart) {
    Remote::Apply(*form_, Start("00:00:20"));
    ExpectRunning("00:00:20");
    // Exactly one phrase: with nothing running there is no stop to announce.
    EXPECT_EQ(speech_.Texts(), std::vector<QString>{Phrases::Start("00:00:20")});
    EXPECT_EQ(form_->RemainTime, 20);
    form_->Tick();
    EXPECT_EQ(form_->TriStateLamp1->Caption(), "00:00:19");
    EXPECT_TRUE(messages_.empty());
}

// A start request replaces whatever countdown is there. Both rounds use the same window, so each
// has to end idle for the next.
TEST_F(Launch, StartWhileRunningOrPausedStopsFirst) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        Remote::Apply(*form_, Start("00:10:30"));
        form_->Tick();
        form_->Tick();  // 00:10:28
        // Clicking the button of a running countdown pauses it.
        if (paused) form_->TriStateBtn1->click();
        // Drops the phrases of the first start and of the pause, leaving only what the second
        // request says.
        speech_.clear();
        Remote::Apply(*form_, Start("00:00:20"));
        ExpectRunning("00:00:20");
        // The stop is announced with the time it left, then the new start.
        EXPECT_EQ(speech_.Texts(),
                  (std::vector<QString>{Phrases::Stop("00:10:28"), Phrases::Start("00:00:20")}));
        // The stop in between leaves the box unchecked, also in the paused round, where the pause
        // had checked it.
        EXPECT_FALSE(form_->ReStartCheckBox->isChecked());
        // The next pause re-checks the box: its phrase comes once, as after any stop.
        speech_.clear();
        form_->TriStateBtn1->click();
        EXPECT_EQ(speech_.Texts(), (std::vector<QString>{Phrases::kPause, Phrases::kUncheckToEnd}));
        // With the box unchecked the next click stops the countdown; checked, it would resume it.
        form_->ReStartCheckBox->setChecked(false);
        form_->TriStateBtn1->click();  // stop, for the next round
        EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOff);
    }
}

// A request with neither a time nor a command only brings the window back, from both ways of being
// out of sight.
TEST_F(Launch, PlainLaunchBringsTheWindowOutOfTheTrayOrTaskbar) {
    for (bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "hidden");
        form_->show();
        if (minimised)
            form_->showMinimized();
        else
            form_->hide();
        Remote::Apply(*form_, Request{});
        EXPECT_TRUE(form_->isVisible());
        EXPECT_FALSE(form_->isMinimized());
    }
    EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOff);  // and nothing is started
    EXPECT_TRUE(speech_.Texts().empty());
}

// The states a command can meet, made as the user would make them.
enum class Before { kIdle, kRunning, kPausedChecked, kPausedUnchecked };

// A snapshot of what a command could change. Taken before and after, it shows that a refused
// command or a status query left everything alone.
struct Seen {
    TTriState button;
    TTriState lamp;
    QString caption;
    QString display;
    bool boxShown;
    bool boxChecked;
    bool ticking;
    int32_t remain;
    int32_t counted;
    // Compares every member, so a field added here is covered without further work, provided Look
    // fills it.
    bool operator==(const Seen&) const = default;
};

class Commands : public Launch {
protected:
    // Starts from a new window and brings it to the wanted state through the time entry, the
    // button and the box.
    void Make(Before setup) {
        // Differs from the countdown's 00:10:30, so a status shows whether it was read from the
        // entry or from the time left.
        form_->TimeEdit1->SetTimeText("00:05:00");
        if (setup != Before::kIdle) {
            Remote::StartCountdown(*form_, "00:10:30");
            form_->Tick();
            form_->Tick();  // 00:10:28
        }
        // The pause also checks the box, so kPausedChecked needs nothing more.
        if (setup == Before::kPausedChecked || setup == Before::kPausedUnchecked)
            form_->TriStateBtn1->click();
        if (setup == Before::kPausedUnchecked) form_->ReStartCheckBox->setChecked(false);
        speech_.clear();
    }
    // isVisibleTo asks whether the box would show if the window did; these tests never show the
    // window.
    Seen Look() const {
        return {form_->TriStateBtn1->LampState(),
                form_->TriStateLamp1->LampState(),
                form_->TriStateBtn1->Caption(),
                form_->TriStateLamp1->Caption(),
                form_->ReStartCheckBox->isVisibleTo(form_.get()),
                form_->ReStartCheckBox->isChecked(),
                form_->ThreadTimer1->Enabled(),
                form_->RemainTime,
                form_->CountTime};
    }
};

// All four setups meet all three commands. Unlike a click, resume and stop do not depend on the
// box: each does its work with the box checked or unchecked.
TEST_F(Commands, EachCommandInEachStateActsAsTheButtonOrChangesNothing) {
    using State = Remote::State;
    const std::vector<QString> pause = {Phrases::kPause, Phrases::kUncheckToEnd};
    // The time spoken is what the two ticks in Make leave of 00:10:30.
    const std::vector<QString> resume = {Phrases::Resume("00:10:28")};
    const std::vector<QString> stop = {Phrases::Stop("00:10:28")};
    struct Case {
        Before setup;
        Request::Command command;
        bool done;
        std::vector<QString> spoken;
        State after;
    } cases[] = {
        {Before::kIdle, Request::kPause, false, {}, State::kIdle},
        {Before::kIdle, Request::kResume, false, {}, State::kIdle},
        {Before::kIdle, Request::kStop, false, {}, State::kIdle},
        {Before::kRunning, Request::kPause, true, pause, State::kPaused},
        {Before::kRunning, Request::kResume, false, {}, State::kRunning},
        {Before::kRunning, Request::kStop, false, {}, State::kRunning},
        {Before::kPausedChecked, Request::kPause, false, {}, State::kPaused},
        {Before::kPausedChecked, Request::kResume, true, resume, State::kRunning},
        {Before::kPausedChecked, Request::kStop, true, stop, State::kIdle},
        {Before::kPausedUnchecked, Request::kPause, false, {}, State::kPaused},
        {Before::kPausedUnchecked, Request::kResume, true, resume, State::kRunning},
        {Before::kPausedUnchecked, Request::kStop, true, stop, State::kIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setup " << int(c.setup) << ", command " << c.command);
        // Each case gets its own window, so no state carries over. The new one is built before the
        // old one is deleted, and Make clears the speech log after both.
        form_ = std::make_unique<TForm1>();
        form_->ThreadTimer1->SetInterval(0);
        Make(c.setup);
        const Seen before = Look();
        const CommandLine::Reply reply = Remote::Command(*form_, c.command);
        EXPECT_EQ(reply.done, c.done);
        // The text is empty exactly when the command was carried out.
        EXPECT_EQ(reply.text.isEmpty(), c.done) << "a refusal says why";
        EXPECT_EQ(speech_.Texts(), c.spoken);
        EXPECT_EQ(Remote::StateOf(*form_), c.after);
        if (!c.done) {
            EXPECT_TRUE(Look() == before) << "nothing changed";
        }
        // Also reached by a resume or stop refused while running: the countdown must go on from
        // 00:10:28 as if nothing had been asked.
        if (c.after == State::kRunning) {
            // Resumed where it was paused, the next tick one second on.
            EXPECT_TRUE(form_->ThreadTimer1->Enabled());
            EXPECT_EQ(form_->TriStateBtn1->toolTip(), "一時停止します");
            form_->Tick();
            EXPECT_EQ(form_->TriStateLamp1->Caption(), "00:10:27");
        }
        // Only for a stop that was carried out; refusals while idle are covered by the snapshot.
        if (c.done && c.after == State::kIdle) {
            EXPECT_EQ(form_->TriStateLamp1->Caption(), "00:00:00");
            EXPECT_EQ(form_->TriStateBtn1->toolTip(), "スタートします");
            EXPECT_FALSE(form_->ReStartCheckBox->isVisibleTo(form_.get()));
        }
        // Only for a fresh pause. A pause refused with the box unchecked must leave it unchecked.
        if (c.done && c.after == State::kPaused) {
            EXPECT_TRUE(form_->ReStartCheckBox->isVisibleTo(form_.get()));
            EXPECT_TRUE(form_->ReStartCheckBox->isChecked());
        }
        EXPECT_TRUE(messages_.empty());
    }
}

// Idle reports the time entry, the other states the time left: 00:05:00 is 300 seconds and
// 00:10:28 is 10 * 60 + 28 = 628.
TEST_F(Commands, StatusInEachState) {
    struct Case {
        Before setup;
        const char* line;
        int seconds;
    } cases[] = {
        {Before::kIdle, "idle 00:05:00", 300},
        {Before::kRunning, "running 00:10:28", 628},
        {Before::kPausedChecked, "paused 00:10:28", 628},
        {Before::kPausedUnchecked, "paused 00:10:28", 628},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        form_ = std::make_unique<TForm1>();
        form_->ThreadTimer1->SetInterval(0);
        Make(c.setup);
        const Seen before = Look();
        // Status is never refused, and here a successful reply does carry text.
        EXPECT_EQ(Remote::Command(*form_, Request::kStatus), (CommandLine::Reply{true, c.line}));
        EXPECT_EQ(Remote::StatusSeconds(*form_), c.seconds);
        // Asking must not disturb anything: the snapshot stays equal and nothing is spoken.
        EXPECT_TRUE(Look() == before);
        EXPECT_TRUE(speech_.Texts().empty());
    }
}

}  // namespace
