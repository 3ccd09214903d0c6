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
#include "tests/app/SpeechLog.h"
#include "timeentry/FmtEdit.h"
#include "timing/ThTimer.h"

namespace {

using CommandLine::Request;

class Launch : public testing::Test, public Application::TMessageDisplay {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(speech_.lib, nullptr) << dlerror();
        speech_.clear();
        TForm1::ExecutablePath = dir_.filePath("zolvane");
        qputenv("PULSE_SERVER", QDir(dir_.path()).filePath("no-server").prepend("unix:").toUtf8());
        SetSoundPlayer(&silence_);
        Application::SetMessageDisplay(this);
        form_ = std::make_unique<TForm1>();
        form_->ThreadTimer1->SetInterval(0);  // the test drives the ticks
        speech_.clear();
    }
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
    void ExpectRunning(const QString& total) {
        EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOn);
        EXPECT_EQ(form_->TriStateLamp1->Caption(), total);
        EXPECT_EQ(form_->TriStateLamp1->LampState(), tsBlink);
        EXPECT_TRUE(form_->ThreadTimer1->Enabled());
        EXPECT_TRUE(form_->ReStartCheckBox->isHidden());
        EXPECT_EQ(form_->TriStateBtn1->toolTip(), "一時停止します");
        EXPECT_EQ(form_->CountTime, 0);
        EXPECT_EQ(form_->TimeEdit1->GetTimeText(), total);
    }

    // Sounds go nowhere.
    struct Silence : TSoundPlayer {
        bool PlaySound(const char*, uint32_t) override { return true; }
    } silence_;
    QTemporaryDir dir_;
    SpeechLog speech_;
    std::vector<QString> messages_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(Launch, StartFromIdleIsAFreshStart) {
    Remote::Apply(*form_, Start("00:00:20"));
    ExpectRunning("00:00:20");
    EXPECT_EQ(speech_.Texts(), std::vector<QString>{Phrases::Start("00:00:20")});
    EXPECT_EQ(form_->RemainTime, 20);
    form_->Tick();
    EXPECT_EQ(form_->TriStateLamp1->Caption(), "00:00:19");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Launch, StartWhileRunningOrPausedStopsFirst) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        Remote::Apply(*form_, Start("00:10:30"));
        form_->Tick();
        form_->Tick();  // 00:10:28
        if (paused) form_->TriStateBtn1->click();
        speech_.clear();
        Remote::Apply(*form_, Start("00:00:20"));
        ExpectRunning("00:00:20");
        // The stop is announced with the time it left, then the new start.
        EXPECT_EQ(speech_.Texts(),
                  (std::vector<QString>{Phrases::Stop("00:10:28"), Phrases::Start("00:00:20")}));
        EXPECT_FALSE(form_->ReStartCheckBox->isChecked());
        // The next pause re-checks the box: its phrase comes once, as after any stop.
        speech_.clear();
        form_->TriStateBtn1->click();
        EXPECT_EQ(speech_.Texts(), (std::vector<QString>{Phrases::kPause, Phrases::kUncheckToEnd}));
        form_->ReStartCheckBox->setChecked(false);
        form_->TriStateBtn1->click();  // stop, for the next round
        EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOff);
    }
}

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

}  // namespace
