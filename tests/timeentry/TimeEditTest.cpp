// The time entry control driven as a user drives it: key presses on the offscreen platform.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "platform/shell/MessageBeep.h"
#include "tests/timeentry/LocalText.h"
#include "timeentry/FmtEdit.h"

namespace {

TDateTime Hms(int h, int m, int s) { return (h * 3600 + m * 60 + s) / 86400.0; }

class TimeEditTest : public testing::Test, public TMessageBeeper {
protected:
    void SetUp() override { SetMessageBeeper(this); }
    void TearDown() override { SetMessageBeeper(nullptr); }
    bool MessageBeep(unsigned type) override {
        beeps.push_back(type);
        return true;
    }

    // Counts the change events and keeps the seconds each of them saw.
    void Watch(TDateTimeEdit& edit) {
        edit.SetOnChange([this, &edit](QObject* sender) {
            EXPECT_EQ(sender, &edit);
            seen.push_back(edit.GetSeconds());
            seenDays.push_back(edit.GetDateNum());
        });
    }

    std::vector<unsigned> beeps;
    std::vector<int32_t> seen;
    std::vector<int32_t> seenDays;
};

TEST_F(TimeEditTest, ShowsHoursMinutesSecondsAndReadsTimeTexts) {
    TTimeEdit edit;
    EXPECT_EQ(edit.Kind(), TDateTimeEdit::dtkTime);
    EXPECT_EQ(edit.displayedSections(), QDateTimeEdit::HourSection | QDateTimeEdit::MinuteSection |
                                            QDateTimeEdit::SecondSection);
    const struct {
        const char* text;
        int32_t seconds;
        const char* shown;
    } cases[] = {
        {"00:00:01", 1, "00:00:01"},
        {"30:00:00", 86399, "23:59:59"},  // 24 hours and more stop at the day's end
        {"24:00:00", 86399, "23:59:59"},
        {"1:30", 5400, "01:30:00"},
        {"013000", 5400, "01:30:00"},
    };
    for (const auto& c : cases) {
        edit.SetTimeText(Loc(c.text));
        EXPECT_EQ(edit.GetSeconds(), c.seconds) << c.text;
        EXPECT_EQ(edit.GetTimeText(), Loc(c.shown)) << c.text;
        EXPECT_EQ(edit.text(), Loc(c.shown)) << c.text;
    }
}

TEST_F(TimeEditTest, BadTimeTextLeavesTheValue) {
    TTimeEdit edit;
    edit.SetTimeText(Loc("01:02:03"));
    for (const char* text : {"-1:00:00", "70000:00:00"}) {
        EXPECT_THROW(edit.SetTimeText(Loc(text)), ERangeError) << text;
        EXPECT_EQ(edit.GetSeconds(), 3723);
        EXPECT_EQ(edit.text(), Loc("01:02:03"));
    }
}

TEST_F(TimeEditTest, SecondsAndTimeTextRoundTripOverTheWholeDay) {
    TTimeEdit edit;
    edit.SetDate(41497);
    for (int32_t n = 0; n < 86400; n += 7) {
        edit.SetSeconds(n);
        ASSERT_EQ(edit.GetSeconds(), n);
        const QString text = edit.GetTimeText();
        edit.SetSeconds(0);
        edit.SetTimeText(text);
        ASSERT_EQ(edit.GetSeconds(), n) << text.toStdString();
    }
    edit.SetSeconds(86399);
    EXPECT_EQ(edit.GetSeconds(), 86399);
    EXPECT_EQ(edit.GetDateNum(), 41497);
}

TEST_F(TimeEditTest, DayAndTimeOfDayAreKeptApart) {
    TTimeEdit time;  // shows only the time, keeps its day
    time.SetDate(41497);
    time.SetTime(Hms(1, 2, 3));
    EXPECT_EQ(time.Date(), 41497);
    EXPECT_EQ(time.GetDateText(), Loc("2013/08/11"));
    time.SetDateNum(40000);
    EXPECT_EQ(time.GetSeconds(), 3723);

    TDateTimeEdit date;  // shows only the date, keeps its time
    date.SetTime(Hms(10, 0, 0));
    date.SetDateText(Loc("13/8/11"));
    EXPECT_EQ(date.GetDateNum(), 41497);
    EXPECT_EQ(date.GetSeconds(), 36000);
    EXPECT_EQ(date.DateTime(), 41497 + Hms(10, 0, 0));
}

TEST_F(TimeEditTest, RefusesTheValueZero) {
    const QString message =
        QStringLiteral("この日付を設定するには ShowCheckbox モードになっている必要があります。");
    TDateTimeEdit edit;
    edit.SetDateNum(0);
    edit.SetTime(Hms(1, 0, 0));
    try {
        edit.SetTime(0);
        FAIL() << "the time 00:00:00 on day 0 was taken";
    } catch (const EDateTimeError& e) {
        EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(edit.GetSeconds(), 3600);
    edit.SetDateNum(1);
    edit.SetTime(0);
    EXPECT_THROW(edit.SetDateNum(0), EDateTimeError);
    EXPECT_EQ(edit.GetDateNum(), 1);
}

TEST_F(TimeEditTest, DatesRunFromYearOneTo9999AndNeverWrap) {
    TDateTimeEdit edit;
    edit.SetDateText(Loc("2013/8/11"));
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"00050/1/1", "0050/01/01"},  // nine characters: the year as written
        {"0001/1/1", "2001/01/01"},   // eight: the two-digit year window
        {"00001/1/1", "0001/01/01"},  {"00001/1/0", nullptr},  // the day before year 1
        {"9999/12/31", "9999/12/31"}, {"9999/12/32", nullptr},
    };
    for (const auto& c : cases) {
        const QString before = edit.GetDateText();
        if (c.shown) {
            edit.SetDateText(Loc(c.text));
            EXPECT_EQ(edit.GetDateText(), Loc(c.shown)) << c.text;
        } else {
            EXPECT_THROW(edit.SetDateText(Loc(c.text)), EConvertError) << c.text;
            EXPECT_EQ(edit.GetDateText(), before) << c.text;
        }
    }
    // Day numbers past either end are refused too, not wrapped or cut to the nearest day.
    edit.SetDateText(Loc("2013/8/11"));
    for (int32_t day : {int32_t(FirstDay() - 1), int32_t(LastDay() + 1), INT32_MIN, INT32_MAX}) {
        EXPECT_THROW(edit.SetDateNum(day), EConvertError) << day;
        EXPECT_EQ(edit.GetDateNum(), 41497) << day;
    }
    edit.SetDateNum(int32_t(FirstDay()));
    EXPECT_EQ(edit.GetDateText(), Loc("0001/01/01"));
}

TEST_F(TimeEditTest, LimitWritesFollowTheirRules) {
    TTimeEdit edit;
    edit.SetTime(Hms(12, 0, 0));
    edit.SetMinTime(Hms(8, 0, 0));
    edit.SetMaxTime(Hms(6, 0, 0));  // below the minimum: takes the minimum
    EXPECT_EQ(edit.MaxTime(), Hms(8, 0, 0));
    edit.SetMaxTime(41497 + Hms(18, 0, 0));  // only the time of day is kept
    EXPECT_EQ(edit.MaxTime(), Hms(18, 0, 0));
    edit.SetMinTime(Hms(20, 0, 0));  // above the maximum: takes the maximum
    EXPECT_EQ(edit.MinTime(), Hms(18, 0, 0));
    EXPECT_EQ(edit.GetSeconds(), 12 * 3600);  // limits never touch the value

    TDateTimeEdit date;
    EXPECT_EQ(date.MinDate(), 0);
    EXPECT_EQ(date.MaxDate(), 0);
    date.SetMinDate(41497.5);  // no maximum yet: taken as it is, read back as a day
    EXPECT_EQ(date.MinDate(), 41497);
    date.SetMaxDate(41000);  // before the minimum: takes the minimum
    EXPECT_EQ(date.MaxDate(), 41497);
    date.SetMaxDate(41600);
    date.SetMinDate(41700);  // after the maximum: takes the maximum
    EXPECT_EQ(date.MinDate(), 41600);
}

TEST_F(TimeEditTest, LocaleTextsReadBackWhatTheyWrite) {
    TDateTimeEdit date;
    for (int32_t day : {41497, 33000, 2958465}) {  // 2013, 1990 and 9999
        date.SetDateNum(day);
        const QString text = date.GetLocaleText();
        date.SetDateNum(1);
        date.SetLocaleText(text);
        EXPECT_EQ(date.GetDateNum(), day) << text.toStdString();
    }
    try {
        date.SetLocaleText("abc");
        FAIL() << "abc was read as a date";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'abc' は日付ではありません"));
    }
    EXPECT_EQ(date.GetDateNum(), 2958465);

    TTimeEdit time;
    time.SetSeconds(3723);
    const QString text = time.GetLocaleText();
    time.SetSeconds(5);
    time.SetLocaleText(text);
    EXPECT_EQ(time.GetSeconds(), 3723) << text.toStdString();
    try {
        time.SetLocaleText("25:99");
        FAIL() << "25:99 was read as a time";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'25:99' は時刻ではありません"));
    }
    EXPECT_EQ(time.GetSeconds(), 3723);
}

// Moves the cursor to a field and presses a key there, as the user does.
void PressIn(QDateTimeEdit& edit, QDateTimeEdit::Section section, Qt::Key key) {
    edit.setSelectedSection(section);
    QTest::keyClick(&edit, key);
}

TEST_F(TimeEditTest, UserChangeIsReportedThenCorrectedWithABeep) {
    TTimeEdit edit;
    Watch(edit);
    edit.SetDate(41497);
    edit.SetTime(Hms(8, 30, 0));
    edit.SetMinTime(Hms(8, 0, 0));
    edit.SetMaxTime(Hms(18, 0, 0));
    EXPECT_TRUE(seen.empty());  // writes by the program raise no change event

    PressIn(edit, QDateTimeEdit::HourSection, Qt::Key_Down);
    EXPECT_EQ(seen, std::vector<int32_t>{7 * 3600 + 30 * 60});  // the event saw 07:30
    EXPECT_EQ(edit.GetSeconds(), 8 * 3600);                     // then 08:00:00 again
    EXPECT_EQ(edit.text(), Loc("08:00:00"));
    EXPECT_EQ(beeps, std::vector<unsigned>{0});

    edit.SetTime(Hms(17, 45, 0));
    PressIn(edit, QDateTimeEdit::HourSection, Qt::Key_Up);
    EXPECT_EQ(seen.back(), 18 * 3600 + 45 * 60);
    EXPECT_EQ(edit.GetSeconds(), 18 * 3600);
    EXPECT_EQ(beeps.size(), 2u);

    // Within the limits: reported once, no beep, no correction.
    edit.SetTime(Hms(17, 30, 0));
    PressIn(edit, QDateTimeEdit::MinuteSection, Qt::Key_Down);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(edit.GetSeconds(), 17 * 3600 + 29 * 60);
    EXPECT_EQ(beeps.size(), 2u);
    EXPECT_EQ(edit.GetDateNum(), 41497);
}

TEST_F(TimeEditTest, TypedValueIsReportedWhenEnterTakesIt) {
    TTimeEdit edit;
    Watch(edit);
    edit.SetTime(Hms(9, 0, 0));
    edit.SetMinTime(Hms(8, 0, 0));
    edit.setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(&edit, "07");
    EXPECT_EQ(edit.text(), Loc("07:00:00"));
    EXPECT_TRUE(seen.empty());  // still typing
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(seen, std::vector<int32_t>{7 * 3600});
    QTest::keyClick(&edit, Qt::Key_Return);  // nothing changed: no event
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(edit.GetSeconds(), 8 * 3600);
    EXPECT_EQ(beeps.size(), 1u);
}

TEST_F(TimeEditTest, TimeLimitAtMidnightIsARealLimit) {
    TTimeEdit edit;
    Watch(edit);
    edit.SetDate(41497);
    edit.SetTime(Hms(0, 0, 30));
    edit.SetMaxTime(0);
    EXPECT_EQ(edit.MaxTime(), 0);
    PressIn(edit, QDateTimeEdit::SecondSection, Qt::Key_Up);
    EXPECT_EQ(seen, std::vector<int32_t>{31});
    EXPECT_EQ(edit.GetSeconds(), 0);
    EXPECT_EQ(beeps.size(), 1u);
}

TEST_F(TimeEditTest, DateLimitsCorrectTheDayAndKeepTheTime) {
    TDateTimeEdit edit;
    Watch(edit);
    edit.setDisplayFormat("yyyy/MM/dd");  // a known order of the fields
    edit.SetDateNum(41497);
    edit.SetTime(Hms(10, 0, 0));

    // As constructed there is no limit: any day may be picked.
    PressIn(edit, QDateTimeEdit::YearSection, Qt::Key_Down);
    EXPECT_EQ(edit.GetDateText(), Loc("2012/08/11"));
    EXPECT_TRUE(beeps.empty());

    edit.SetMinDate(41497);
    edit.SetMaxDate(41497);
    PressIn(edit, QDateTimeEdit::DaySection, Qt::Key_Up);  // 2012-08-12: before the minimum
    EXPECT_EQ(edit.GetDateNum(), 41497);
    PressIn(edit, QDateTimeEdit::DaySection, Qt::Key_Up);  // 2013-08-12: after the maximum
    EXPECT_EQ(seenDays.back(), 41498);
    EXPECT_EQ(edit.GetDateNum(), 41497);
    EXPECT_EQ(edit.GetSeconds(), 36000);
    EXPECT_EQ(beeps.size(), 2u);

    // Writing day 0 removes a limit.
    edit.SetMaxDate(0);
    EXPECT_EQ(edit.MaxDate(), 0);
    PressIn(edit, QDateTimeEdit::DaySection, Qt::Key_Up);
    EXPECT_EQ(edit.GetDateNum(), 41498);
    EXPECT_EQ(beeps.size(), 2u);
}

// A form with the time entry followed by a line edit; the form sees every key its
// controls pass on.
class Form : public QWidget {
public:
    Form() : edit(new TTimeEdit(this)), next(new QLineEdit(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(next);
    }
    TTimeEdit* edit;
    QLineEdit* next;
    int entersPassedOn = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return) ++entersPassedOn;
    }
};

TEST_F(TimeEditTest, EnterMovesToTheNextControlOnlyWithEnterNext) {
    Form form;
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    form.edit->setFocus();
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_TRUE(form.edit->hasFocus());  // without the mode Enter is the field's
    EXPECT_EQ(form.entersPassedOn, 1);

    form.edit->SetEditModes(TDateTimeEdit::dmEnterNext);
    form.edit->setFocus();
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_TRUE(form.next->hasFocus());
    EXPECT_EQ(form.entersPassedOn, 1);  // and goes no further
}

TEST_F(TimeEditTest, CustomFormatIsSentOnlyWhenItChanges) {
    TTimeEdit edit;
    edit.SetTime(Hms(1, 2, 3));
    edit.SetCustomFormat("HH.mm");
    EXPECT_EQ(edit.displayFormat(), "HH.mm");
    EXPECT_EQ(edit.text(), "01.02");
    edit.setDisplayFormat("HH:mm:ss");  // the field loses it, as a re-created one would
    edit.SetCustomFormat("HH.mm");      // the same text is not sent again
    EXPECT_EQ(edit.displayFormat(), "HH:mm:ss");
    edit.SetCustomFormat("");
    EXPECT_EQ(edit.text(), Loc("01:02:03"));
    EXPECT_EQ(edit.GetSeconds(), 3723);
}

TEST_F(TimeEditTest, LoadsFromStoredPropertiesByName) {
    // As the stored form does it: properties by name, then the end-of-loading hook.
    TTimeEdit time;
    time.BeginLoading();
    EXPECT_TRUE(time.setProperty("Date", 41497.0));
    EXPECT_TRUE(time.setProperty("Time", 1.15740740740741e-05));
    EXPECT_TRUE(time.setProperty("MaxTime", 0.999988425925926));
    EXPECT_TRUE(time.setProperty("EditModes", "dmEnterNext"));
    time.Loaded();
    EXPECT_EQ(time.GetDateNum(), 41497);
    EXPECT_EQ(time.GetSeconds(), 1);  // a time entry keeps its loaded time
    EXPECT_EQ(time.MaxTime(), 0.999988425925926);
    EXPECT_TRUE(time.EditModes() & TDateTimeEdit::dmEnterNext);
    EXPECT_FALSE(time.IsLoading());

    TDateTimeEdit date;
    date.BeginLoading();
    EXPECT_TRUE(date.setProperty("Kind", "dtkDate"));
    EXPECT_TRUE(date.setProperty("Date", 41497.0));
    date.Loaded();
    EXPECT_EQ(date.DateTime(), 41497 + 1.0 / 86400000);  // a date entry: 00:00:00.001
}

TEST_F(TimeEditTest, InputMethodIsOffAndUpDownButtonsShow) {
    TTimeEdit edit;
    EXPECT_EQ(edit.ImeMode(), TDateTimeEdit::imDisable);
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(edit.inputMethodHints() & Qt::ImhDigitsOnly);
    EXPECT_EQ(edit.DateMode(), TDateTimeEdit::dmUpDown);
    EXPECT_FALSE(edit.calendarPopup());
    EXPECT_EQ(edit.buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    edit.SetImeMode(TDateTimeEdit::imDontCare);
    EXPECT_TRUE(edit.testAttribute(Qt::WA_InputMethodEnabled));
}

// A screen reader reads and sets the time of day in seconds, within the time limits; a value it
// sets is a change like the user's own.
TEST_F(TimeEditTest, ScreenReaderSeesTheTimeOfDayInSecondsWithinTheLimits) {
    TTimeEdit edit;
    Watch(edit);
    edit.SetTimeText("00:00:01");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_EQ(iface->role(), QAccessible::SpinBox);
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 1);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 86399);
    EXPECT_EQ(value->minimumStepSize().toInt(), 1);
    EXPECT_EQ(iface->text(QAccessible::Value), "00:00:01");

    struct Case {
        double set;
        const char* shown;
    } cases[] = {{3725, "01:02:05"}, {86399, "23:59:59"}, {90000, "23:59:59"}, {-5, "00:00:00"}};
    for (const Case& c : cases) {
        value->setCurrentValue(c.set);
        EXPECT_EQ(edit.GetTimeText(), c.shown) << c.set;
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{3725, 86399, 0}));

    edit.SetMinTime(Hms(8, 0, 0));
    edit.SetMaxTime(Hms(18, 30, 0));
    EXPECT_EQ(value->minimumValue().toInt(), 8 * 3600);
    EXPECT_EQ(value->maximumValue().toInt(), 18 * 3600 + 30 * 60);
    value->setCurrentValue(60);
    EXPECT_EQ(edit.GetTimeText(), "08:00:00");
    EXPECT_TRUE(beeps.empty()) << "held within the limits before it is taken";
}

// A date entry shows its day number within its date limits, the calendar's ends where none.
TEST_F(TimeEditTest, ScreenReaderSeesADateEntrysDayNumber) {
    TDateTimeEdit edit;
    edit.SetDateNum(41497);
    QAccessibleValueInterface* value =
        QAccessible::queryAccessibleInterface(&edit)->valueInterface();
    EXPECT_EQ(value->currentValue().toInt(), 41497);
    EXPECT_EQ(value->maximumValue().toInt(), 2958465);  // 9999-12-31
    EXPECT_LT(value->minimumValue().toInt(), -693000);  // year 1
    edit.SetMaxDate(41500);
    EXPECT_EQ(value->maximumValue().toInt(), 41500);
    value->setCurrentValue(41600);
    EXPECT_EQ(edit.GetDateNum(), 41500);
}

}  // namespace
