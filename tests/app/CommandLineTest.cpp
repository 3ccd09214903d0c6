// The command line: what each launch asks for, the line a later launch sends the running
// copy, and what that request does to the window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/Phrases.h"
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

TEST(CommandLine, ParsesEachFormOfLaunch) {
    struct Case {
        QStringList args;
        Request::Kind kind;
        QString start;
    } cases[] = {
        {{}, Request::kRun, {}},
        {{"--start", "00:00:20"}, Request::kRun, "00:00:20"},
        {{"--start=01:02:03"}, Request::kRun, "01:02:03"},
        {{"-s", "23:59:59"}, Request::kRun, "23:59:59"},
        {{"00:00:00"}, Request::kRun, "00:00:00"},
        {{"12:34:56"}, Request::kRun, "12:34:56"},
        {{"--help"}, Request::kHelp, {}},
        {{"-h"}, Request::kHelp, {}},
        {{"--version"}, Request::kVersion, {}},
        {{"-v"}, Request::kVersion, {}},
        {{"--start", "00:00:20", "--help"}, Request::kHelp, {}},
        // Times the time entry cannot hold, or that are not "hh:mm:ss".
        {{"24:00:00"}, Request::kError, {}},
        {{"--start", "00:60:00"}, Request::kError, {}},
        {{"00:00:60"}, Request::kError, {}},
        {{"1:02:03"}, Request::kError, {}},
        {{"00:00"}, Request::kError, {}},
        {{"00:00:00:00"}, Request::kError, {}},
        {{"ab:cd:ef"}, Request::kError, {}},
        {{"０１:００:００"}, Request::kError, {}},  // full-width digits
        {{" 00:00:10"}, Request::kError, {}},
        {{""}, Request::kError, {}},
        {{"--start"}, Request::kError, {}},
        {{"--start", "00:00:10", "00:00:20"}, Request::kError, {}},
        {{"00:00:10", "00:00:20"}, Request::kError, {}},
        {{"--bogus"}, Request::kError, {}},
        {{"-x"}, Request::kError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Request r = CommandLine::Parse(QStringList{"zolvane"} + c.args);
        EXPECT_EQ(r.kind, c.kind) << r.error.toStdString();
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.error.isEmpty(), c.kind != Request::kError);
    }
}

TEST(CommandLine, ErrorsNameWhatWasWrong) {
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "24:00:00"}).error.contains("24:00:00"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--bogus"}).error.contains("--bogus"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--start"}).error.contains("--start"));
}

TEST(CommandLine, HelpSaysWhereTheSettingsLive) {
    const QString help = CommandLine::HelpText("/home/u/.config/zolvane/zolvane.Ini");
    EXPECT_TRUE(help.startsWith("使い方: zolvane"));
    for (const char* part : {"--start", "--help", "--version", "HH:MM:SS",
                             "設定ファイル: /home/u/.config/zolvane/zolvane.Ini"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(CommandLine::VersionText().startsWith("Zolvane "));
}

TEST(CommandLine, RequestsTravelAsOneLine) {
    Request start;
    start.start = "00:00:20";
    for (const Request& r : {Request{}, start})
        EXPECT_EQ(CommandLine::Decode(CommandLine::Encode(r)), r);
    for (const char* junk : {"", "start", "start ", "start 24:00:00", "start 00:00:20 x", "show x",
                             "SHOW", "start\t00:00:20", "rm -rf /"})
        EXPECT_EQ(CommandLine::Decode(junk).kind, Request::kError) << junk;
}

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
    CommandLine::Apply(*form_, Start("00:00:20"));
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
        CommandLine::Apply(*form_, Start("00:10:30"));
        form_->Tick();
        form_->Tick();  // 00:10:28
        if (paused) form_->TriStateBtn1->click();
        speech_.clear();
        CommandLine::Apply(*form_, Start("00:00:20"));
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
        CommandLine::Apply(*form_, Request{});
        EXPECT_TRUE(form_->isVisible());
        EXPECT_FALSE(form_->isMinimized());
    }
    EXPECT_EQ(form_->TriStateBtn1->LampState(), tsOff);  // and nothing is started
    EXPECT_TRUE(speech_.Texts().empty());
}

}  // namespace
