#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QWhatsThis>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Desktop.h"
#include "app/Phrases.h"
#include "app/Unit1.h"
#include "controls/BlinkBtn.h"
#include "controls/Labels.h"
#include "controls/SomeBtns.h"
#include "platform/LocalTime.h"
#include "platform/shell/Application.h"
#include "platform/shell/ComCtrls.h"
#include "platform/shell/HtmlHelp.h"
#include "platform/shell/ShellApi.h"
#include "platform/shell/WinUser.h"
#include "platform/sound/PlaySound.h"
#include "platform/timing/SyncObjs.h"
#include "tests/app/FormHarness.h"
#include "tests/support/FakeMixer.h"
#include "tests/support/Japanese.h"
#include "tests/support/ZoneSandbox.h"
#include "timeentry/FmtEdit.h"
#include "timing/ThTimer.h"

namespace {

// Runs what the window's timers have handed to its thread, as its event loop would.
void RunHandedOver(TForm1& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.HandedOverPending(); }, 2000));
    QCoreApplication::processEvents();
}

class FormTest : public FormHarness {
protected:
    void SetUp() override {
        FormHarness::SetUp();
        if (HasFatalFailure()) return;
        WithoutSoundServer(dir_);
        SetSoundPlayer(&player_);
    }
    void TearDown() override {
        FormHarness::TearDown();
        SetSoundPlayer(nullptr);
    }

    void StartAt(const QString& total) {
        form_->TimeEdit1->SetTimeText(total);
        form_->TriStateBtn1->click();
    }
    QString Display() const { return form_->TriStateLamp1->Caption(); }
    // Lets the button's click flash run out (its state's caption comes back at its end).
    static void EndWink() {
        for (int i = 0; i < 4; ++i) TBlinkBtn::Family().OnSharedTick();
    }
    std::vector<QString> Spoken() const { return speech_.Texts(); }
    void WriteIni(const QByteArray& text) {
        QFile f(dir_.filePath("zolvane.Ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void CopyHelpPages() {
        const QDir pages(QStringLiteral(ZOLVANE_SOURCE_DIR "/resources/help"));
        QDir(dir_.path()).mkdir("ZolvaneHelp");
        for (const QString& name : pages.entryList(QDir::Files))
            QFile::copy(pages.filePath(name), dir_.filePath("ZolvaneHelp/" + name));
    }
    // The page of the help window shown, or an empty address.
    static QUrl ShownHelp() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* browser = qobject_cast<QTextBrowser*>(w); browser && browser->isVisible())
                return browser->source();
        return QUrl();
    }
    void SetTrayAvailable(bool available) {
        tray_.available = available;
        TrayHostChanged();
        QCoreApplication::processEvents();
    }
    QString ReadIni() const {
        QFile f(dir_.filePath("zolvane.Ini"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The window's sounds, by name, instead of the sound server.
    struct SoundLog : TSoundPlayer {
        bool PlaySound(const char* name, uint32_t flags) override {
            EXPECT_EQ(flags, 0x40005u);
            names.push_back(name);
            return true;
        }
        std::vector<std::string> names;
    };

    SoundLog player_;
    std::vector<std::string>& sounds_ = player_.names;
};

// The time-signal sound of each seconds part, as the cue table gives it.
std::string SoundOfSecond(int s) {
    static const std::map<int, std::string> special = {
        {0, "NHK_0_880"},   {1, "NHK_3_440"},  {2, "NHK_3_440"},
        {3, "NHK_3_440"},   {10, "NHK_3_440"}, {20, "NHK_3_440"},
        {30, "NHK_30_440"}, {40, "NHK_3_440"}, {50, "NHK_3_440"}};
    auto it = special.find(s);
    return it == special.end() ? "NHK_S_880" : it->second;
}

TEST_F(FormTest, WholeDayCountdownFollowsTheCueTable) {
    TForm1& f = Make();
    StartAt("23:59:59");
    EXPECT_EQ(Display(), "23:59:59");
    ASSERT_EQ(Spoken().size(), 1u);
    EXPECT_EQ(Spoken()[0], Phrases::Start("23:59:59"));
    speech_.clear();

    std::vector<QString> expectedSpeech;
    int ticks = 0;
    for (int remain = 86398; remain >= 1; --remain) {
        f.Tick();
        ++ticks;
        const int h = remain / 3600, m = remain / 60 % 60, s = remain % 60;
        ASSERT_EQ(Display(), QString::asprintf("%02d:%02d:%02d", h, m, s));
        ASSERT_EQ(sounds_.back(), SoundOfSecond(s)) << remain;
        if (s == 5)
            expectedSpeech.push_back(remain > 5 ? Phrases::MinuteAhead(Display())
                                                : Phrases::kFinalWarning);
    }
    ASSERT_EQ(sounds_.size(), 86398u);
    f.Tick();  // reaches zero
    EXPECT_EQ(sounds_.back(), "NHK_0_880");
    EXPECT_EQ(sounds_.size(), 86399u);
    EXPECT_FALSE(f.ThreadTimer1->Enabled());
    EXPECT_EQ(Display(), "00:00:00");
    EXPECT_EQ(f.TriStateLamp1->LampState(), tsOff);
    EXPECT_EQ(f.TriStateBtn1->LampState(), tsOff);
    EXPECT_EQ(f.TriStateBtn1->Caption(), "Start");
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "スタートします");
    EXPECT_EQ(f.CountTime, 86399);
    expectedSpeech.push_back(Phrases::kEnd);
    EXPECT_EQ(Spoken(), expectedSpeech);
    EXPECT_EQ(speech_.speed(speech_.count() - 1), 80);
    EXPECT_EQ(speech_.speed(0), 100);
    // The minute-ahead phrase names what the display shows five seconds later.
    EXPECT_EQ(Spoken()[0], Phrases::MinuteAhead("23:59:00"));
}

TEST_F(FormTest, ShortCountdowns) {
    struct Case {
        const char* total;
        int ticks;                        // ticks to drive
        std::vector<std::string> sounds;  // in order
        std::vector<QString> spoken;      // after the start
        bool raised;                      // the window came back at 5 seconds
    } cases[] = {
        {"00:00:01", 1, {"NHK_0_880"}, {Phrases::kEnd}, false},
        {"00:00:00", 1, {"NHK_0_880"}, {Phrases::kEnd}, false},
        {"00:00:05", 1, {"NHK_S_880"}, {}, false},
        {"00:00:06", 1, {"NHK_S_880"}, {Phrases::kFinalWarning}, true},
        {"00:01:05",
         5,
         {"NHK_S_880", "NHK_3_440", "NHK_3_440", "NHK_3_440", "NHK_0_880"},
         {},
         false},
        {"01:00:10",
         5,
         {"NHK_S_880", "NHK_S_880", "NHK_S_880", "NHK_S_880", "NHK_S_880"},
         {"ま'もなく/のこりじかんわ<NUMK VAL=01 COUNTER=じ'かん><NUMK VAL=00 COUNTER=ふん>//"
          "に'なります。"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        TForm1& f = Make();
        f.hide();
        StartAt(c.total);
        speech_.clear();
        sounds_.clear();
        for (int i = 0; i < c.ticks; ++i) f.Tick();
        EXPECT_EQ(sounds_, c.sounds);
        EXPECT_EQ(Spoken(), c.spoken);
        EXPECT_EQ(f.isVisible(), c.raised);
        EXPECT_EQ(f.CountTime, c.ticks);
    }
}

TEST_F(FormTest, FreshStartSpeaksTheTotalOnlyAboveFifteenSeconds) {
    TForm1& f = Make();
    StartAt("00:10:15");
    EXPECT_TRUE(Spoken().empty());
    EXPECT_TRUE(f.ThreadTimer1->Enabled());
    EXPECT_EQ(f.RemainTime, 615);
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "一時停止します");
    EXPECT_EQ(f.TriStateLamp1->LampState(), tsBlink);

    Make();
    StartAt("00:10:16");
    EXPECT_EQ(Spoken(), std::vector<QString>{Phrases::Start("00:10:16")});
}

TEST_F(FormTest, PauseUncheckStopThenStartAndPauseAgain) {
    TForm1& f = Make();
    StartAt("00:02:00");
    for (int i = 0; i < 78; ++i) f.Tick();  // 00:00:42 left
    speech_.clear();

    f.TriStateBtn1->click();  // pause
    EXPECT_FALSE(f.ThreadTimer1->Enabled());
    EXPECT_EQ(Spoken(), (std::vector<QString>{Phrases::kPause, Phrases::kUncheckToEnd}));
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "リスタートします");
    EXPECT_TRUE(f.ReStartCheckBox->isChecked());
    EXPECT_FALSE(f.ReStartCheckBox->isHidden());
    EXPECT_EQ(f.TriStateLamp1->LampState(), tsBlink);
    EXPECT_EQ(Display(), "00:00:42");

    speech_.clear();
    f.ReStartCheckBox->setChecked(false);
    EXPECT_EQ(f.TriStateBtn1->Caption(), "Stop");
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "停止します");
    EXPECT_EQ(f.ReStartCheckBox->toolTip(), "チェックをいれるとリスタートできます");
    EXPECT_EQ(Spoken(), std::vector<QString>{Phrases::kCheckToResume});

    speech_.clear();
    f.TriStateBtn1->click();  // stop
    EndWink();
    EXPECT_EQ(Spoken(), std::vector<QString>{Phrases::Stop("00:00:42")});
    EXPECT_EQ(Display(), "00:00:00");
    EXPECT_EQ(f.TriStateLamp1->LampState(), tsOff);
    EXPECT_EQ(f.TriStateBtn1->LampState(), tsOff);
    EXPECT_EQ(f.TriStateBtn1->Caption(), "Start");
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "スタートします");
    EXPECT_TRUE(f.ReStartCheckBox->isHidden());
    EXPECT_FALSE(f.ReStartCheckBox->isChecked());
    EXPECT_FALSE(f.ThreadTimer1->Enabled());
    EXPECT_EQ(f.CountTime, 78);

    // The next pause checks the box again: its handler speaks the second half once.
    StartAt("00:00:10");
    EXPECT_EQ(f.CountTime, 0);
    speech_.clear();
    f.TriStateBtn1->click();
    EXPECT_EQ(Spoken(), (std::vector<QString>{Phrases::kPause, Phrases::kUncheckToEnd}));
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "ReStartします");
    EndWink();
    EXPECT_EQ(f.TriStateBtn1->Caption(), "ReStart");
}

TEST_F(FormTest, ResumeContinuesFromTheFrozenCountdown) {
    TForm1& f = Make();
    StartAt("00:01:30");
    for (int i = 0; i < 3; ++i) f.Tick();
    f.TriStateBtn1->click();               // pause at 00:01:27
    f.TimeEdit1->SetTimeText("00:00:05");  // a resume never reads the entry
    speech_.clear();
    f.TriStateBtn1->click();  // resume
    EXPECT_TRUE(f.ThreadTimer1->Enabled());
    EXPECT_TRUE(f.ReStartCheckBox->isHidden());
    EXPECT_EQ(f.TriStateBtn1->toolTip(), "一時停止します");
    EXPECT_EQ(Spoken(), std::vector<QString>{Phrases::Resume("00:01:27")});
    f.Tick();
    EXPECT_EQ(Display(), "00:01:26");
    EXPECT_EQ(f.CountTime, 4);
}

TEST_F(FormTest, TickSignalledBeforeAPauseIsDropped) {
    TForm1& f = Make();
    StartAt("00:01:00");
    f.ThreadTimer1Timer(f.ThreadTimer1);  // signalled by the worker...
    f.TriStateBtn1->click();              // ...but the user pauses first
    f.TriStateBtn1->click();              // and resumes
    RunHandedOver(f);
    EXPECT_EQ(f.RemainTime, 60);
    EXPECT_EQ(Display(), "00:01:00");

    f.ThreadTimer1Timer(f.ThreadTimer1);
    RunHandedOver(f);
    EXPECT_EQ(Display(), "00:00:59");
}

TEST_F(FormTest, StatusBarShowsTheClockAndTheCountedTime) {
    TForm1& f = Make();
    // Static: the clock's timer thread may read it until the fixture has ended the window.
    static struct : TForm1::TTimeOfDay {
        QTime Now() override { return QTime(9, 5, 3); }
    } clock;
    f.SetTimeOfDay(&clock);
    f.CountTime = 3725;
    f.MsTimer1Timer(nullptr);
    RunHandedOver(f);
    EXPECT_EQ(f.PanelText(0), "現在時間 09:05:03");
    EXPECT_EQ(f.PanelText(1), "スタート～ 01:02:05");
    EXPECT_EQ(f.PanelText(2), "");
}

// The clock shows each second as the wall clock begins it, also after the wall clock has been
// set: here it runs 0.4 s ahead of the time the window started with.
TEST_F(FormTest, StatusClockChangesOnTheWallClocksSecond) {
    static struct : TForm1::TTimeOfDay {
        QTime Now() override { return QTime::currentTime().addMSecs(400); }
    } clock;
    TForm1& f = Make();
    f.SetTimeOfDay(&clock);
    auto* panel = f.StatusBar1->findChildren<TStatusPanel*>().value(0);
    ASSERT_NE(panel, nullptr);
    std::vector<QTime> changes;  // when the text changed, and what it showed
    std::vector<QString> texts;
    QObject::connect(panel, &TStatusPanel::TextChanged, [&] {
        changes.push_back(clock.Now());
        texts.push_back(panel->Text());
    });
    QSignalSpy spy(panel, &TStatusPanel::TextChanged);
    // At most: one change at the old phase, one on the drifted tick, then the second.
    while (changes.size() < 4) ASSERT_TRUE(spy.wait(1500)) << changes.size() << " changes";
    form_.reset();
    // The program keeps within 20 ms; the tolerance leaves room for a loaded machine, and a
    // clock on a phase of its own is hundreds of milliseconds off.
    for (size_t i = 2; i < changes.size(); ++i) {
        EXPECT_LT(changes[i].msec(), 50) << i;
        EXPECT_EQ(texts[i], changes[i].toString("現在時間 hh:mm:ss")) << i;
    }
}

// Without a clock of the test's own the status clock shows the system's local time, and
// follows the system's zone when it changes while the window runs (in a sandbox where the
// zone can be changed).
TEST_F(FormTest, StatusClockFollowsTheSystemsZone) {
    std::string output, skip;
    const int status = ZoneSandbox::RunInner(
        "FormTest.DISABLED_StatusClockFollowsTheSystemsZoneInASandbox", output, skip);
    if (status < 0 && !skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0) << output;
}

TEST_F(FormTest, DISABLED_StatusClockFollowsTheSystemsZoneInASandbox) {
    std::string why;
    if (!ZoneSandbox::Enter(why)) GTEST_SKIP() << why;
    ZoneSandbox::LinkZone("Asia/Kolkata");  // half an hour off any whole-hour zone
    TForm1& f = Make();
    // The clock's text, refreshed now, is what date(1) showed just before or just after.
    const auto showsWhatDateShows = [&]() -> testing::AssertionResult {
        const QString before = ZoneSandbox::DateNow("%H:%M:%S");
        f.MsTimer1Timer(nullptr);
        RunHandedOver(f);
        const QString shown = f.PanelText(0).right(8);
        const QString after = ZoneSandbox::DateNow("%H:%M:%S");
        if (shown == before || shown == after) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the clock " << shown.toStdString() << ", date(1) " << before.toStdString()
               << " and " << after.toStdString();
    };
    EXPECT_TRUE(showsWhatDateShows());
    ASSERT_NE(TZoneWatch::Instance(), nullptr);
    QSignalSpy read(TZoneWatch::Instance(), &TZoneWatch::ZoneRead);
    ZoneSandbox::LinkZone("America/New_York");
    ASSERT_TRUE(read.wait(5000));
    EXPECT_TRUE(showsWhatDateShows());
}

TEST_F(FormTest, ElapsedTimeMovesWithTheTick) {
    TForm1& f = Make();
    StartAt("00:01:00");
    f.Tick();
    EXPECT_EQ(f.PanelText(1), "スタート～ 00:00:01");
    f.TriStateBtn1->click();  // paused
    f.MsTimer1Timer(nullptr);
    RunHandedOver(f);
    EXPECT_EQ(f.PanelText(1), "スタート～ 00:00:01");
}

// The focused time entry's cursor blinks while the window waits, and rests while the
// countdown runs beside it.
TEST_F(FormTest, TimeEntryCursorRestsWhileCounting) {
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(100);  // a blink every 50 ms
    TForm1& f = Make();
    f.show();
    QApplication::setActiveWindow(&f);
    f.TimeEdit1->setFocus();
    auto* entry = f.TimeEdit1->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    entry->installEventFilter(&counter);
    const auto paintsWithin = [&](int ms) {
        QTest::qWait(20);  // what the last step repainted
        counter.paints = 0;
        QTest::qWait(ms);
        return counter.paints;
    };
    EXPECT_GE(paintsWithin(300), 2);

    StartAt("00:01:00");
    EXPECT_EQ(paintsWithin(300), 0);
    f.TriStateBtn1->click();  // paused
    EXPECT_GE(paintsWithin(300), 2);
    form_.reset();
    EXPECT_EQ(QApplication::cursorFlashTime(), 100);
    QApplication::setCursorFlashTime(flashTime);
}

TEST_F(FormTest, FirstStartWithoutSettingsFile) {
    TForm1& f = Make();
    EXPECT_EQ(f.TimeEdit1->GetTimeText(), "00:00:01");
    EXPECT_EQ(f.TrackBarVolume->value(), 50);
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(f.CheckBoxMute->toolTip(), "チェックを入れると音声は消音します");
    EXPECT_EQ(f.IniFileName, dir_.filePath("zolvane.Ini"));
    EXPECT_EQ(NotifyIconTips(), std::vector<QString>{"Zolvane 左(見える)-右（隠れる）click "});
    EXPECT_TRUE(messages_.empty());

    f.TimeEdit1->SetTimeText("01:02:03");  // entered, never started
    f.move(12, 34);
    form_.reset();
    EXPECT_TRUE(NotifyIconTips().empty());
    const QString ini = ReadIni();
    for (const char* line :
         {"[Window]", "Left=12", "Top=34", "[SaundSeting]", "MastarVolume=50", "MastarVolumeMute=0",
          "[SettingTimeBefore]", "SettingTimeBefore=01:02:03"})
        EXPECT_TRUE(ini.contains(line)) << line << "\n" << ini.toStdString();
}

TEST_F(FormTest, StoredSettingsComeBack) {
    WriteIni("[Window]\nLeft=12\nTop=34\n[SettingTimeBefore]\nSettingTimeBefore=00:25:00\n");
    TForm1& f = Make();
    EXPECT_EQ(f.pos(), QPoint(12, 34));
    EXPECT_EQ(f.TimeEdit1->GetTimeText(), "00:25:00");
}

// A stored place that would put the title bar off the screen (a frame dragged past the top,
// a place saved at another scale) comes back with the title bar on it; the file keeps what
// the window then has.
TEST_F(FormTest, StoredPlaceKeepsTheTitleBarOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int left, top;
        QPoint expected;
    };
    for (const Case& c : {Case{-3, -30, {0, 0}}, Case{-500, 7, {0, 7}},
                          Case{screen.width() * 2, screen.height() * 2, {-1, -1}}}) {
        WriteIni(QString("[Window]\nLeft=%1\nTop=%2\n").arg(c.left).arg(c.top).toUtf8());
        TForm1& f = Make();
        const QRect bar(f.pos(), QSize(f.frameGeometry().width(), Desktop::kTitleBarHeight));
        EXPECT_TRUE(screen.contains(bar)) << c.left << "," << c.top;
        if (c.expected.x() >= 0) {
            EXPECT_EQ(f.pos(), c.expected) << c.left << "," << c.top;
        }
        const QPoint place = f.pos();
        form_.reset();
        EXPECT_TRUE(ReadIni().contains(QString("Left=%1\nTop=%2").arg(place.x()).arg(place.y())))
            << ReadIni().toStdString();
    }
}

// The message says where the value came from: the file, the section and key, the value.
TEST_F(FormTest, RejectedStoredTimeKeepsOneSecond) {
    const struct {
        const char* stored;
        const char* reason;
    } cases[] = {{"-1:00:00", "範囲チェックエラー"},
                 {"00:70000:00", "範囲チェックエラー"},
                 {"-2147483648:00:00", "整数のオーバーフロー"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        messages_.clear();
        WriteIni(QByteArray("[SettingTimeBefore]\nSettingTimeBefore=") + c.stored + "\n");
        TForm1& f = Make();
        EXPECT_EQ(f.TimeEdit1->GetTimeText(), "00:00:01");
        ASSERT_EQ(messages_.size(), 1u);
        const QString& m = messages_[0];
        EXPECT_TRUE(m.contains(dir_.filePath("zolvane.Ini"))) << m.toStdString();
        EXPECT_TRUE(m.contains(QString("[SettingTimeBefore] SettingTimeBefore=") + c.stored))
            << m.toStdString();
        EXPECT_TRUE(m.contains(c.reason)) << m.toStdString();
        EXPECT_NE(f.Talk, nullptr);  // the later start-up steps still ran
        form_.reset();
    }
}

TEST_F(FormTest, UnwritableSettingsFileIsReportedAndShutdownGoesOn) {
    Make();
    QDir(dir_.path()).mkdir("zolvane.Ini");  // a folder where the file should go
    form_.reset();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], dir_.filePath("zolvane.Ini") + " に書き込めません");
    EXPECT_TRUE(NotifyIconTips().empty());
}

TEST_F(FormTest, WithoutSpeechLibraryTheCountdownStillRuns) {
    TForm1::SpeechLibrary = QStringLiteral("NoSuchSpeech.dll");
    TForm1& f = Make();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].startsWith("音声合成DLLが不正です\nlibNoSuchSpeech.so\n"))
        << messages_[0].toStdString();
    EXPECT_EQ(f.Talk, nullptr);
    StartAt("00:00:20");
    f.Tick();
    EXPECT_EQ(sounds_, std::vector<std::string>{"NHK_S_880"});
    EXPECT_EQ(Display(), "00:00:19");
}

// The labels are stored with a place and no size: each takes the size of its text in the
// window's font, the font it is drawn in.
TEST_F(FormTest, LabelsAreSizedInTheWindowsFont) {
    TForm1& f = Make();
    for (QLabel* label : {f.Label1, f.Label2}) {
        EXPECT_EQ(label->font().families(), f.font().families());
        EXPECT_EQ(label->font().pixelSize(), 12);
        EXPECT_EQ(label->size(), label->sizeHint()) << label->text().toStdString();
    }
}

TEST_F(FormTest, ResizeKeepsTheLabelsAboveTheSlider) {
    TForm1& f = Make();
    f.show();
    f.resize(500, 400);
    QCoreApplication::processEvents();
    const int t = f.TrackBarVolume->y();
    EXPECT_EQ(f.TrackBarVolume->geometry().bottom() + 1, f.centralWidget()->height());
    EXPECT_EQ(f.Label1->y(), t - 15);
    EXPECT_EQ(f.CheckBoxMute->y(), t - 20);
    EXPECT_EQ(f.Label2->y(), t - 15);
    EXPECT_EQ(f.Label2->x(), f.centralWidget()->width() - 40);
    EXPECT_EQ(f.centralWidget()->width(), 500);
}

// A click on the tray icon reaches the window as its callback message.
TEST_F(FormTest, TrayClicksShowAndHide) {
    TForm1& f = Make();
    f.show();
    const auto click = [](QSystemTrayIcon::ActivationReason reason) {
        ActivateNotifyIcons(reason);
        QCoreApplication::processEvents();
    };
    click(QSystemTrayIcon::Context);  // right button
    EXPECT_FALSE(f.isVisible());
    click(QSystemTrayIcon::Context);
    EXPECT_FALSE(f.isVisible());
    click(QSystemTrayIcon::DoubleClick);  // neither button's release
    EXPECT_FALSE(f.isVisible());
    click(QSystemTrayIcon::Trigger);  // left button
    EXPECT_TRUE(f.isVisible());
    click(QSystemTrayIcon::MiddleClick);  // where the host keeps the right button
    EXPECT_FALSE(f.isVisible());
    click(QSystemTrayIcon::Trigger);
    f.T1->trigger();
    EXPECT_FALSE(f.isVisible());
}

// On the screen the window's thread takes short turns (the display server it wakes waits for
// the end of its pass); hidden in the tray, the usual ones.
TEST_F(FormTest, WindowsThreadTakesShortTurnsOnlyWhileShown) {
    const uint64_t usual = TurnOfThisThreadNs();
    if (usual == 0) GTEST_SKIP() << "the kernel does not tell a thread's turns";
    TForm1& f = Make();
    f.show();
    EXPECT_EQ(TurnOfThisThreadNs(), 100'000u);
    f.T1->trigger();  // to the tray
    ASSERT_FALSE(f.isVisible());
    EXPECT_EQ(TurnOfThisThreadNs(), usual);
    ActivateNotifyIcons(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.isVisible());
    EXPECT_EQ(TurnOfThisThreadNs(), 100'000u);
    f.hide();
}

}  // namespace

// --- With a mixer ------------------------------------------------------------------------

namespace {

constexpr uint32_t kVolumeId = 1, kMuteId = 2;

class FormMixerTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // The user's own master volume (70 %) and mute (on) before the program starts.
        mixer_.devices = {FakeMixer::Speakers(45874, 45874, true)};
    }
    uint32_t Volume() { return mixer_.ControlAt(0, kVolumeId)->values.at(0); }
    bool Muted() { return mixer_.ControlAt(0, kMuteId)->values.at(0) != 0; }
    void Outside(uint32_t id, std::vector<uint32_t> values) {
        mixer_.ControlAt(0, id)->values = std::move(values);
        mixer_.NotifyControlChange(mixer_.HandleOf(0), id);
        QCoreApplication::processEvents();
    }
    FakeMixer mixer_;
};

TEST_F(FormMixerTest, StoredVolumeAppliedAndUsersOwnPutBackAtExit) {
    WriteIni("[SaundSeting]\nMastarVolume=20\nMastarVolumeMute=0\n");
    TForm1& f = MakeUp();
    EXPECT_EQ(f.SystemVolume, 70);
    EXPECT_TRUE(f.SystemMute);
    EXPECT_EQ(f.TrackBarVolume->value(), 20);
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(Volume(), 13107u);  // 20 %
    EXPECT_FALSE(Muted());

    f.TrackBarVolume->setValue(60);
    f.CheckBoxMute->setChecked(true);
    form_.reset();
    EXPECT_TRUE(ReadIni().contains("MastarVolume=60"));
    EXPECT_TRUE(ReadIni().contains("MastarVolumeMute=1"));
    EXPECT_EQ(Volume(), 45874u);  // the user's 70 % is back
    EXPECT_TRUE(Muted());
    EXPECT_TRUE(messages_.empty());
}

// Until the window is up the panel moves alone: a start-up that ends before then (a signal, a
// hang, a crash) leaves the user's volume and mute as they were, and the stored settings too.
TEST_F(FormMixerTest, NothingReachesTheMixerBeforeTheWindowIsUp) {
    WriteIni("[SaundSeting]\nMastarVolume=20\nMastarVolumeMute=0\n");
    TForm1& f = Make();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.TrackBarVolume->value(), 20);
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(f.CheckBoxMute->toolTip(), "チェックを入れると音声は消音します");
    EXPECT_TRUE(mixer_.writes.empty());
    form_.reset();
    EXPECT_TRUE(mixer_.writes.empty());
    EXPECT_TRUE(ReadIni().contains("MastarVolume=20"));
    EXPECT_TRUE(ReadIni().contains("MastarVolumeMute=0"));

    MakeUp();
    EXPECT_EQ(Volume(), 13107u);  // 20 %
    EXPECT_FALSE(Muted());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(FormMixerTest, StoredValuesAreBroughtIntoRange) {
    struct Case {
        const char* stored;
        int volume;
        bool mute;
    } cases[] = {{"MastarVolume=150\nMastarVolumeMute=2", 100, true},
                 {"MastarVolume=0x20\nMastarVolumeMute=yes", 32, false},
                 {"MastarVolume=abc", 50, false},
                 {"MastarVolume=-3", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteIni(QByteArray("[SaundSeting]\n") + c.stored + "\n");
        TForm1& f = MakeUp();
        EXPECT_EQ(f.TrackBarVolume->value(), c.volume);
        EXPECT_EQ(f.CheckBoxMute->isChecked(), c.mute);
        form_.reset();
        EXPECT_TRUE(ReadIni().contains(QString("MastarVolume=%1\n").arg(c.volume)));
    }
}

TEST_F(FormMixerTest, PanelFollowsOutsideChangesWithoutWritingBack) {
    TForm1& f = MakeUp();
    mixer_.writes.clear();
    Outside(kVolumeId, {19661, 19661});  // 30 %
    EXPECT_EQ(f.TrackBarVolume->value(), 30);
    EXPECT_TRUE(mixer_.writes.empty());
    EXPECT_FALSE(f.MixerChanging);

    Outside(kMuteId, {1});
    EXPECT_TRUE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(f.CheckBoxMute->toolTip(), "チェックを外すと音声告知します");

    // A control that is not the master's volume or mute leaves the panel alone.
    mixer_.ControlAt(0, kVolumeId)->values = {65535, 65535};
    mixer_.NotifyControlChange(mixer_.HandleOf(0), 99);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.TrackBarVolume->value(), 30);

    // The user's moves reach the mixer.
    f.TrackBarVolume->setValue(0);
    EXPECT_EQ(Volume(), 0u);
    f.TrackBarVolume->setValue(100);
    EXPECT_EQ(Volume(), 65535u);
}

TEST_F(FormMixerTest, FailingMixerIsReportedAndThePanelStaysUsable) {
    TForm1& f = MakeUp();
    mixer_.setDetailsError = 1;
    f.TrackBarVolume->setValue(10);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(f.MixerChanging);
    mixer_.setDetailsError = 0;
    mixer_.getDetailsError = 1;
    Outside(kVolumeId, {0, 0});
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_FALSE(f.MixerChanging);
}

// The user's own volume comes back as the mixer held it, balance and all, not as the slider
// had it; with the mixer failing at exit, closing gives one message, not one per control.
TEST_F(FormMixerTest, UsersOwnLevelComesBackExactlyAndAFailingExitSaysItOnce) {
    mixer_.devices = {FakeMixer::Speakers(45000, 30001, false)};
    MakeUp();
    form_.reset();
    EXPECT_EQ(mixer_.ControlAt(0, kVolumeId)->values, (std::vector<uint32_t>{45000, 30001}));
    EXPECT_TRUE(messages_.empty());

    MakeUp();
    mixer_.getDetailsError = MMSYSERR_NODRIVER;
    mixer_.setDetailsError = MMSYSERR_NODRIVER;
    form_.reset();
    EXPECT_EQ(messages_.size(), 1u);
}

// Qt ends the process from inside an open box when the display goes, here the box of a
// settings file that cannot be written at exit: what the shutdown had not done yet, it does
// then, and nothing twice.
TEST_F(FormMixerTest, DisplayLostInsideTheExitBoxStillGivesTheVolumeBack) {
    TForm1& f = MakeUp();
    QDir(dir_.path()).mkdir("zolvane.Ini");
    bool backInsideTheBox = false;
    onMessage_ = [&] {
        f.FormEndWithoutDisplay();  // what exit() runs
        backInsideTheBox = Volume() == 45874u && Muted();
    };
    form_.reset();
    EXPECT_TRUE(backInsideTheBox);
    EXPECT_EQ(messages_.size(), 1u);
}

// With the mixer failing, a drag of the slider is one action and gives one message; the next
// drag tries again.
TEST_F(FormMixerTest, FailingDragOfTheSliderSaysItOnce) {
    TForm1& f = MakeUp();
    mixer_.getDetailsError = MMSYSERR_NODRIVER;
    for (int drag = 1; drag <= 2; ++drag) {
        f.TrackBarVolume->setSliderDown(true);  // pressed
        for (int v = 30; v < 40; ++v) f.TrackBarVolume->setValue(v);
        f.TrackBarVolume->setSliderDown(false);
        EXPECT_EQ(messages_.size(), size_t(drag));
    }
    mixer_.getDetailsError = MMSYSERR_NOERROR;
    f.TrackBarVolume->setValue(20);  // a key press, not a drag
    EXPECT_EQ(Volume(), 13107u);
    EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(FormTest, WithoutMasterLineTheSliderStaysAtFifty) {
    WriteIni("[SaundSeting]\nMastarVolume=80\nMastarVolumeMute=1\n");
    TForm1& f = Make();
    EXPECT_EQ(f.TrackBarVolume->value(), 50);
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    f.CheckBoxMute->setChecked(true);  // still moves, with no effect on the sound
    EXPECT_EQ(f.CheckBoxMute->toolTip(), "チェックを外すと音声告知します");
    f.CheckBoxMute->setChecked(false);
    form_.reset();
    EXPECT_TRUE(ReadIni().contains("MastarVolume=50"));
    EXPECT_TRUE(ReadIni().contains("MastarVolumeMute=0"));
}

}  // namespace

namespace {

TEST_F(FormTest, HelpOpensAtContentsIndexAndContextAndClosesAtExit) {
    CopyHelpPages();
    TForm1& f = Make();
    EXPECT_EQ(f.HelpFile, dir_.filePath("ZolvaneHelp.CHM"));
    const auto shown = &ShownHelp;
    f.C1->trigger();
    EXPECT_TRUE(shown().path().endsWith("/contents.html"));
    f.K1->trigger();
    EXPECT_TRUE(shown().path().endsWith("/keywords.html"));
    EXPECT_EQ(OpenHelpWindows(), 1);

    // Context help on the time entry: its help context 80001.
    f.show();
    QHelpEvent help(QEvent::WhatsThis, QPoint(1, 1), QPoint(1, 1));
    QCoreApplication::sendEvent(f.TimeEdit1, &help);
    EXPECT_EQ(shown().fileName(), "contents.html");
    EXPECT_EQ(shown().fragment(), "timeedit");

    form_.reset();
    EXPECT_EQ(OpenHelpWindows(), 0);
}

}  // namespace

namespace {
TEST_F(FormTest, WindowAndTrayCarryTheProgramIcon) {
    TForm1& f = Make();
    const QIcon icon = f.windowIcon();
    ASSERT_EQ(icon.availableSizes().size(), std::size(Desktop::kWindowIconSizes));
    for (int size : Desktop::kWindowIconSizes) {
        const QImage file(QStringLiteral(":/icons/zolvane-%1.png").arg(size));
        ASSERT_EQ(file.size(), QSize(size, size));
        EXPECT_EQ(icon.pixmap(QSize(size, size))
                      .toImage()
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  file.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << size;
    }
}
}  // namespace

namespace {

// The title bar: the system menu (with its close) and context help; minimising only where
// there is no tray to hide the window in.
TEST_F(FormTest, TitleBarOffersSystemMenuAndContextHelp) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        tray_.available = tray;
        TForm1& f = Make();
        f.show();
        const Qt::WindowFlags flags = f.windowFlags();
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(flags & Qt::WindowContextHelpButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), !tray);
        EXPECT_EQ(f.windowType(), Qt::Window);
    }
}

// Without a tray host the window keeps its taskbar entry and "hiding" it minimises it; the
// window follows a host that comes or goes while it runs.
TEST_F(FormTest, WithoutTrayTheWindowMinimisesAndFollowsTheHost) {
    tray_.available = false;
    TForm1& f = Make();
    f.show();
    const auto onTaskbar = [&f] { return !(GetWindowLongA(&f, GWL_EXSTYLE) & WS_EX_TOOLWINDOW); };
    EXPECT_TRUE(onTaskbar());
    EXPECT_EQ(f.T1->toolTip(), "トレーが無いため、最小化します");
    f.T1->trigger();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());

    SetTrayAvailable(true);  // put away stays put away: now in the tray
    EXPECT_FALSE(onTaskbar());
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
    EXPECT_NE(f.T1->toolTip(), "トレーが無いため、最小化します");
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    ActivateNotifyIcons(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.isVisible());
    f.T1->trigger();
    EXPECT_FALSE(f.isVisible());

    SetTrayAvailable(false);  // the host went: the hidden window comes within reach
    EXPECT_TRUE(onTaskbar());
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);

    // Five seconds before the end the minimised window comes back.
    StartAt("00:00:06");
    f.Tick();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

// Shift+F1, then a click on a control: its topic opens, and the click after that acts again.
TEST_F(FormTest, WhatsThisClickShowsTheTopicOnceThenClicksAct) {
    CopyHelpPages();
    TForm1& f = Make();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

    QTest::keyClick(f.TimeEdit1, Qt::Key_F1, Qt::ShiftModifier);
    ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
    QTest::mouseClick(f.CheckBoxMute, Qt::LeftButton);
    EXPECT_EQ(ShownHelp().fragment(), "mute");
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    QTest::mouseClick(f.CheckBoxMute, Qt::LeftButton);
    EXPECT_TRUE(f.CheckBoxMute->isChecked());

    QWhatsThis::enterWhatsThisMode();
    QTest::mouseClick(f.TriStateBtn1, Qt::LeftButton);
    EXPECT_EQ(ShownHelp().fragment(), "start");
    EXPECT_FALSE(f.ThreadTimer1->Enabled());
    QTest::mouseClick(f.TriStateBtn1, Qt::LeftButton);
    EXPECT_TRUE(f.ThreadTimer1->Enabled());
    EXPECT_EQ(f.TriStateLamp1->LampState(), tsBlink);
}

}  // namespace

// What a screen reader finds in the window, read through Qt's accessibility interfaces.
namespace {

// Every accessible object under 'root', depth first.
void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* child = root->child(i)) Walk(child, visit);
}

QString NameOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

TEST_F(FormTest, EveryControlHasAJapaneseAccessibleName) {
    TForm1& f = Make();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const std::set<QAccessible::Role> controls = {
        QAccessible::PushButton, QAccessible::CheckBox,     QAccessible::Slider,
        QAccessible::SpinBox,    QAccessible::EditableText, QAccessible::StaticText,
        QAccessible::StatusBar,  QAccessible::MenuBar,      QAccessible::MenuItem};
    int seen = 0;
    Walk(QAccessible::queryAccessibleInterface(&f), [&](QAccessibleInterface* iface) {
        if (!controls.count(iface->role()) || iface->state().invisible) return;
        ++seen;
        EXPECT_TRUE(HasJapanese(iface->text(QAccessible::Name)))
            << "role " << iface->role() << " named '"
            << iface->text(QAccessible::Name).toStdString() << "'";
    });
    EXPECT_GE(seen, 12);

    struct Expected {
        QObject* object;
        QAccessible::Role role;
        QString name;
    } expected[] = {
        {f.TriStateLamp1, QAccessible::StatusBar, "残り時間 00:00:00"},
        {f.TimeEdit1, QAccessible::SpinBox, "カウントダウントータル時間"},
        {f.TriStateBtn1, QAccessible::PushButton, "スタート"},
        {f.CheckBoxMute, QAccessible::CheckBox, "消音"},
        {f.TrackBarVolume, QAccessible::Slider, "音量"},
        {f.StatusBar1->findChildren<TStatusPanel*>()[0], QAccessible::StaticText,
         "現在時間 00:00:00"},
        {f.StatusBar1->findChildren<TStatusPanel*>()[1], QAccessible::StaticText,
         "スタート～ 00:00:00"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(e.object);
        EXPECT_EQ(iface->role(), e.role);
        EXPECT_EQ(iface->text(QAccessible::Name), e.name);
    }
}

// The names follow what the controls show: the button what it does next, the display and the
// status panels their times. (That each change reaches a screen reader as an event is seen
// through at-spi2 in the e2e tests: offscreen, Qt sends no accessibility events.)
TEST_F(FormTest, AccessibleNamesFollowTheCountdown) {
    TForm1& f = Make();
    auto* elapsed = f.StatusBar1->findChildren<TStatusPanel*>()[1];
    StartAt("00:01:10");
    EndWink();
    EXPECT_EQ(NameOf(f.TriStateBtn1), "一時停止");
    f.Tick();
    EXPECT_EQ(NameOf(f.TriStateLamp1), "残り時間 00:01:09");
    f.CountTime = 3725;
    f.MsTimer1Timer(nullptr);
    RunHandedOver(f);
    EXPECT_EQ(NameOf(elapsed), "スタート～ 01:02:05");

    f.TriStateBtn1->click();  // pause
    EndWink();
    EXPECT_EQ(NameOf(f.TriStateBtn1), "リスタート");
    f.ReStartCheckBox->setChecked(false);
    EXPECT_EQ(NameOf(f.TriStateBtn1), "停止");
    f.TriStateBtn1->click();  // stop
    EndWink();
    EXPECT_EQ(NameOf(f.TriStateBtn1), "スタート");
}

// A screen reader is told of the minute ahead and the final warning: a notification of the
// display appears with the news and the display's description becomes it, at those two
// seconds and at no other; both are withdrawn at the end.
TEST_F(FormTest, DisplayCarriesTheNewsOfTheMinuteAheadAndTheFinalWarning) {
    TForm1& f = Make();
    const auto description = [&f] {
        return QAccessible::queryAccessibleInterface(f.TriStateLamp1)
            ->text(QAccessible::Description);
    };
    // The notification a screen reader speaks as it appears, whatever has the focus: what it
    // says while it shows.
    const auto notice = [&f]() -> QString {
        for (QObject* child : f.TriStateLamp1->children()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child);
            // Shown within the display (the window itself is not shown here).
            if (iface && iface->role() == QAccessible::Notification)
                return static_cast<QWidget*>(child)->isHidden() ? QString()
                                                                : iface->text(QAccessible::Name);
        }
        return {};
    };
    StartAt("00:01:07");
    struct Change {
        QString display, description, notice;
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
    Change last{Display(), description(), notice()};
    EXPECT_EQ(last.description, "");
    EXPECT_EQ(last.notice, "");
    for (int i = 0; i < 67; ++i) {
        f.Tick();
        const Change now{Display(), description(), notice()};
        if (now.description != last.description || now.notice != last.notice)
            changes.push_back(now);
        last = now;
    }
    const QString minute = "まもなく残り時間は0時間1分になります", end = "まもなく終了します";
    EXPECT_TRUE((changes == std::vector<Change>{{"00:01:05", minute, minute},
                                                {"00:00:05", end, end},
                                                {"00:00:00", "", ""}}))
        << changes.size() << " changes";
    // A countdown stopped after its warning withdraws it too.
    StartAt("00:00:07");
    f.Tick();
    f.Tick();
    EXPECT_EQ(description(), "まもなく終了します");
    f.TriStateBtn1->click();  // pause
    f.ReStartCheckBox->setChecked(false);
    f.TriStateBtn1->click();  // stop
    EXPECT_EQ(description(), "");
    EXPECT_EQ(notice(), "");
}

TEST_F(FormTest, HelpWindowClosesWithEscapeAndCtrlW) {
    CopyHelpPages();
    TForm1& f = Make();
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        f.C1->trigger();
        QWidget* help = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QTextBrowser*>(w) && w->isVisible()) help = w;
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        QTest::keyClick(help, keys.key(), keys.keyboardModifiers());
        EXPECT_EQ(OpenHelpWindows(), 0) << QKeySequence(keys).toString().toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
