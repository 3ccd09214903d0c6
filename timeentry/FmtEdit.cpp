/*
 * A date or time entry field on top of QDateTimeEdit that always holds both a day and a time of
 * day, whichever half it shows. Values set through the TDateTime setters run through SetDateTime
 * into SetPickerValue, which raises updating_ so that Qt's change signal is not taken for the
 * user's. A change by the user or through accessibility arrives in PickerChanged, is reported to
 * the handlers, and is then brought inside the limits by Correct. The limits are therefore applied
 * after such changes and not to values the program sets. The kind selects the default format, the
 * locale text, and which pair of limits counts.
 */
#include "timeentry/FmtEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cmath>

#include "platform/shell/MessageBeep.h"

namespace {

const QString kZeroRefused =
    QStringLiteral("この日付を設定するには ShowCheckbox モードになっている必要があります。");

// ---- Locale formats ----

// Removes the time-zone field, which a time of day alone cannot show or read back.
QString WithoutTimeZone(const QString& format) {
    // A 't' inside quotes is literal text and stays. "H:mm:ss t" loses its field and then, through
    // simplified(), the blank left behind.
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
}

// The second test is needed because "yyyy" contains "yy" as well.
bool HasTwoDigitYearOnly(const QString& format) {
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

// "yy/MM/dd" becomes "yyyy/MM/dd". Without the check, a format that already has "yyyy" would have
// each of its two pairs doubled.
QString WithFourDigitYear(const QString& format) {
    if (!HasTwoDigitYearOnly(format)) return format;
    QString out = format;
    return out.replace(QLatin1String("yy"), QLatin1String("yyyy"));
}

// ---- Values ----

// The picker holds milliseconds; limits and values are compared at that resolution.
int64_t TimeOfDayMs(TDateTime value) {
    // The fraction counts forward even for negative values: -1.25 is 06:00 of day -1. A fraction
    // that rounds up to a full day is held at 86399999 ms instead of turning into midnight.
    if (!std::isfinite(value)) return 0;
    const double frac = std::fabs(value - std::trunc(value));
    return std::clamp<int64_t>(std::llround(frac * MSecsPerDay), 0, MSecsPerDay - 1);
}
int64_t DayOf(TDateTime value) {
    // NaN is handled first because clamp would pass it on to the cast. The clamp keeps the cast
    // defined for huge and infinite values, and truncation towards zero matches the fraction taken
    // by TimeOfDayMs.
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::trunc(std::clamp(value, -1e9, 1e9)));
}
TDateTime TimeOfDay(TDateTime value) { return std::fabs(value - std::trunc(value)); }

}  // namespace

// ---- TDateTimeEdit ----

TDateTimeEdit::TDateTimeEdit(QWidget* parent) : QDateTimeEdit(parent), TComponentBase(this) {
    // In UTC no time of day is skipped or repeated by daylight saving, so each one can be entered.
    setTimeSpec(Qt::UTC);
    // Fields wrap like a picker's; typed digits count once the field is left or Enter pressed.
    setWrapping(true);
    setKeyboardTracking(false);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &TDateTimeEdit::PickerChanged);

    // The format comes first because ApplyFormat also opens the range to the years 1 to 9999.
    // Neither this nor the starting value is reported as a change, although the signal is already
    // connected.
    ApplyFormat(DefaultFormat());
    const TDateTime now = Now();
    SetPickerValue(DayOf(now), TimeOfDayMs(now));

    SetImeMode(imDisable);
    SetDateMode(dmUpDown);
}

TDateTimeEdit::~TDateTimeEdit() { Destroying(); }

void TDateTimeEdit::SetCustomFormat(const QString& format) {
    // An empty custom format brings back the default for the current kind.
    if (customFormat_ == format) return;
    customFormat_ = format;
    ApplyFormat(format.isEmpty() ? DefaultFormat() : format);
}

void TDateTimeEdit::SetEditModes(TDateTimeEditModes modes) {
    if (editModes_ == modes) return;
    editModes_ = modes;
}

// The stored limit carries a time of day as well; only its day counts. 0 means that there is no
// limit.
TDateTime TDateTimeEdit::MaxDate() const { return static_cast<double>(DayOf(maxDate_)); }
TDateTime TDateTimeEdit::MinDate() const { return static_cast<double>(DayOf(minDate_)); }

// Day 0 removes a date limit instead of limiting to 1899-12-30.
void TDateTimeEdit::SetMaxDate(TDateTime value) {
    if (DayOf(value) == 0) {
        maxDate_ = 0;
        return;
    }
    // The limits never cross: with a minimum of day 45000, a maximum of 44000 is stored as 45000.
    // The value in the field is not corrected here; that waits for the next reported change.
    if (minDate_ != 0 && DayOf(value) < DayOf(minDate_)) value = minDate_;
    if (DayOf(value) == DayOf(maxDate_)) return;
    maxDate_ = JoinDateTime(DayOf(value), TimeOfDayMs(DateTime()));
}

void TDateTimeEdit::SetMinDate(TDateTime value) {
    if (DayOf(value) == 0) {
        minDate_ = 0;
        return;
    }
    // The mirror of SetMaxDate: a minimum above the maximum is lowered to it.
    if (maxDate_ != 0 && DayOf(value) > DayOf(maxDate_)) value = maxDate_;
    if (DayOf(value) == DayOf(minDate_)) return;
    minDate_ = JoinDateTime(DayOf(value), TimeOfDayMs(DateTime()));
}

void TDateTimeEdit::SetMaxTime(TDateTime value) {
    // A maximum before the minimum is raised to it. Unlike the date limits, 0 is not "no limit"
    // here but midnight.
    if (TimeOfDayMs(value) < TimeOfDayMs(minTime_)) value = minTime_;
    if (TimeOfDayMs(value) == TimeOfDayMs(maxTime_)) return;
    maxTime_ = TimeOfDay(value);
}

void TDateTimeEdit::SetMinTime(TDateTime value) {
    // A minimum after the maximum is lowered to it, which keeps the range in Correct non-empty.
    if (TimeOfDayMs(value) > TimeOfDayMs(maxTime_)) value = maxTime_;
    if (TimeOfDayMs(value) == TimeOfDayMs(minTime_)) return;
    minTime_ = TimeOfDay(value);
}

TDateTime TDateTimeEdit::DateTime() const { return QDateTimeToDateTime(dateTime()); }

void TDateTimeEdit::SetDateTime(TDateTime value) {
    // NaN becomes day 0 at 0 ms and is refused as zero; an infinite value lands far outside the
    // calendar and is refused as no date. Day 0 with any other time of day is accepted.
    const int64_t day = DayOf(value), ms = TimeOfDayMs(value);
    if (day == 0 && ms == 0) throw EDateTimeError(kZeroRefused);
    // Refused rather than brought into the field, which would take the nearest day or wrap.
    if (day < FirstDay() || day > LastDay()) throw EConvertError::NoDate();
    SetPickerValue(day, ms);
}

TDateTime TDateTimeEdit::Date() const {
    return static_cast<double>(date().toJulianDay() - DateDelta());
}

void TDateTimeEdit::SetDate(TDateTime value) {
    // The time of day is kept, so day 0 is accepted or refused depending on it: at exactly
    // midnight SetDateTime throws.
    SetDateTime(JoinDateTime(DayOf(value), time().msecsSinceStartOfDay()));
}

TDateTime TDateTimeEdit::Time() const {
    return static_cast<double>(time().msecsSinceStartOfDay()) / MSecsPerDay;
}

void TDateTimeEdit::SetTime(TDateTime value) {
    // The day is kept. Date() is a whole number, so the cast loses nothing.
    SetDateTime(JoinDateTime(static_cast<int64_t>(Date()), TimeOfDayMs(value)));
}

void TDateTimeEdit::SetImeMode(TImeMode mode) {
    if (imeMode_ == mode) return;
    imeMode_ = mode;
    // Digits only: an input method editor would only get in the way.
    const bool enabled = mode != imDisable;
    const Qt::InputMethodHints hints = enabled ? Qt::ImhPreferNumbers : Qt::ImhDigitsOnly;
    // The line edit inside the field is a widget of its own, so both need the same settings.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(lineEdit())}) {
        w->setAttribute(Qt::WA_InputMethodEnabled, enabled);
        w->setInputMethodHints(hints);
    }
}

void TDateTimeEdit::SetDateMode(TDTDateMode mode) {
    if (dateMode_ == mode) return;
    dateMode_ = mode;
    setCalendarPopup(mode == dmComboBox);
}

void TDateTimeEdit::SetKind(TDateTimeKind kind) {
    if (kind_ == kind) return;
    kind_ = kind;
    // Only the format changes; ApplyFormat carries the day and the time over to the new kind.
    ApplyFormat(DefaultFormat());
}

// The calendar's days run from -693593 to 2958465, so they fit 32 bits.
int32_t TDateTimeEdit::GetDateNum() { return static_cast<int32_t>(Date()); }

int32_t TDateTimeEdit::GetSeconds() { return DateTimeToSeconds(Time()); }

QString TDateTimeEdit::GetLocaleText() {
    const QLocale locale = QLocale::system();
    if (kind_ == dtkDate) return locale.toString(date(), locale.dateFormat(QLocale::ShortFormat));
    // The long format is the one that shows seconds; its time zone field has to go.
    return locale.toString(time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString TDateTimeEdit::GetDateText() { return FormatDateText(Date()); }

QString TDateTimeEdit::GetTimeText() { return FormatTimeText(Time()); }

void TDateTimeEdit::SetDateNum(int32_t day) { SetDate(day); }

// 86400 seconds and more are stored as 23:59:59.999, so the day does not move on.
void TDateTimeEdit::SetSeconds(int32_t seconds) { SetTime(SecondsToTime(seconds)); }

void TDateTimeEdit::SetLocaleText(const QString& text) {
    const QLocale locale = QLocale::system();
    const QString trimmed = text.trimmed();
    if (kind_ == dtkDate) {
        const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
        // The formats are tried in order and the first that reads the whole text wins. The widened
        // short format accepts the four-digit years that the field itself displays.
        for (const QString& format : {shortFormat, WithFourDigitYear(shortFormat),
                                      locale.dateFormat(QLocale::LongFormat)}) {
            QDate d = locale.toDate(trimmed, format);
            if (!d.isValid()) continue;
            // Qt reads two-digit years as 19yy; take them as the date texts do.
            if (HasTwoDigitYearOnly(format)) d = d.addYears(YearWindow(d.year() - 1900) - d.year());
            SetDate(static_cast<double>(d.toJulianDay() - DateDelta()));
            return;
        }
        throw EConvertError(QStringLiteral("'%1' は日付ではありません").arg(text));
    }
    // The short format comes second, for texts without seconds.
    for (const QString& format : {WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)),
                                  locale.timeFormat(QLocale::ShortFormat)}) {
        const QTime t = locale.toTime(trimmed, format);
        if (!t.isValid()) continue;
        SetTime(static_cast<double>(t.msecsSinceStartOfDay()) / MSecsPerDay);
        return;
    }
    throw EConvertError(QStringLiteral("'%1' は時刻ではありません").arg(text));
}

// A date of all zeros such as "0000/00/00" parses to day 0, which SetDate refuses if the field's
// time is exactly midnight.
void TDateTimeEdit::SetDateText(const QString& text) { SetDate(ParseDateText(text)); }

void TDateTimeEdit::SetTimeText(const QString& text) { SetTime(ParseTimeText(text)); }

void TDateTimeEdit::Loaded() {
    TComponentBase::Loaded();
    // A date field gets 00:00:00.001 as its hidden time. With that, day 0 is not the exact zero
    // that SetDateTime refuses.
    if (kind_ == dtkDate) SetTime(1.0 / MSecsPerDay);
}

// Assistive tools see whole seconds of the day for a time and the day number for a date. The
// minimum and maximum below use the same units.
int TDateTimeEdit::AccessibleValue() const {
    if (kind_ == dtkTime) return time().msecsSinceStartOfDay() / 1000;
    return static_cast<int>(DayOf(Date()));
}

int TDateTimeEdit::AccessibleMinimum() const {
    if (kind_ == dtkTime) return static_cast<int>(TimeOfDayMs(minTime_) / 1000);
    // Without a date limit, the end of the calendar stands in for it.
    return static_cast<int>(minDate_ != 0 ? DayOf(minDate_) : FirstDay());
}

int TDateTimeEdit::AccessibleMaximum() const {
    if (kind_ == dtkTime) return static_cast<int>(TimeOfDayMs(maxTime_) / 1000);
    return static_cast<int>(maxDate_ != 0 ? DayOf(maxDate_) : LastDay());
}

void TDateTimeEdit::SetAccessibleValue(int value) {
    // A value outside the limits is moved to the nearest one. Qt's own setters are then used
    // instead of SetPickerValue, so the change is reported to the handlers like one made by the
    // user.
    value = std::clamp(value, AccessibleMinimum(), AccessibleMaximum());
    if (kind_ == dtkTime) {
        setTime(QTime::fromMSecsSinceStartOfDay(value * 1000));
    } else if (value != 0 || time().msecsSinceStartOfDay() != 0) {
        // The field refuses exactly 0, 1899-12-30 00:00:00.000.
        setDate(QDate::fromJulianDay(DateDelta() + value));
    }
}

void TDateTimeEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Without dmEnterNext, Enter is handled by Qt like any other key.
    if (!enter || !(editModes_ & dmEnterNext)) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    // Take what was typed, then hand the focus on; the Enter goes no further.
    interpretText();
    // The form's tab order, not QDateTimeEdit's own stepping between its fields.
    if (parentWidget())
        QAbstractSpinBox::focusNextPrevChild(true);  // NOLINT(bugprone-parent-virtual-call)
    event->accept();
}

void TDateTimeEdit::PickerChanged() {
    // Qt also reports an Enter that changed nothing.
    if (updating_ || dateTime() == shown_) return;
    // Recorded before the handlers run, so that a repeated signal for the same value stops at the
    // test above.
    shown_ = dateTime();
    if (onChange_) onChange_(this);
    emit Changed();
    // Comes last, so the handlers see the value as entered. Correct reads the field again and thus
    // also checks a value that a handler has set. Its own change is not reported.
    Correct();
}

void TDateTimeEdit::Correct() {
    const QDateTime value = dateTime();
    const int64_t day = value.date().toJulianDay() - DateDelta();
    const int64_t ms = value.time().msecsSinceStartOfDay();
    // Only the half that the kind shows is checked, and the other half is kept. With a minimum of
    // 09:00, an entry of 08:30 becomes 09:00 on the same day, with a beep. Values equal to a limit
    // are allowed.
    if (kind_ == dtkTime) {
        if (ms < TimeOfDayMs(minTime_)) {
            SetPickerValue(day, TimeOfDayMs(minTime_));
            MessageBeep(0);
        } else if (ms > TimeOfDayMs(maxTime_)) {
            SetPickerValue(day, TimeOfDayMs(maxTime_));
            MessageBeep(0);
        }
        return;
    }
    if (minDate_ != 0 && day < DayOf(minDate_)) {
        SetPickerValue(DayOf(minDate_), ms);
        MessageBeep(0);
    } else if (maxDate_ != 0 && day > DayOf(maxDate_)) {
        SetPickerValue(DayOf(maxDate_), ms);
        MessageBeep(0);
    }
}

void TDateTimeEdit::SetPickerValue(int64_t day, int64_t ms) {
    // A date limit beyond the calendar corrects to the calendar's end; the field wraps a
    // value outside its range to the other end.
    day = std::clamp(day, FirstDay(), LastDay());
    // The old state is restored rather than cleared, so a call made while updates are already
    // silenced does not end the silence early.
    const bool was = updating_;
    updating_ = true;
    setDateTime(QDateTime(QDate::fromJulianDay(DateDelta() + day),
                          QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC));
    // Read back from the field, so that shown_ is what Qt really holds; PickerChanged compares
    // against it.
    shown_ = dateTime();
    updating_ = was;
}

void TDateTimeEdit::ApplyFormat(const QString& format) {
    // Qt narrows the range to the shown day for a time-only format and drops the time for a
    // date-only one; the value keeps both halves here.
    const QDateTime value = dateTime();
    const bool was = updating_;
    // Changing the format, the range and the value can each make Qt signal a change; none of them
    // comes from the user.
    updating_ = true;
    setDisplayFormat(format);
    // Our own correction enforces the limits after the user's change has been reported, so
    // the field itself accepts every day the date conversions can name.
    setDateTimeRange(QDateTime(QDate(MinDateYear, 1, 1), QTime(0, 0), Qt::UTC),
                     QDateTime(QDate(MaxDateYear, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
    // The value was saved before setDisplayFormat could cut it down, and goes back once the full
    // range is in place.
    if (value.isValid()) setDateTime(value);
    shown_ = dateTime();
    updating_ = was;
}

QString TDateTimeEdit::DefaultFormat() const {
    if (kind_ == dtkTime) {
        const QChar sep = TimeSeparator();
        // One arg() call fills both %1 markers, which gives "HH:mm:ss" with ':' as the separator.
        return QStringLiteral("HH%1mm%1ss").arg(sep);
    }
    // The year is shown with four digits even where the locale's short format has two.
    return WithFourDigitYear(QLocale::system().dateFormat(QLocale::ShortFormat));
}

// ---- TTimeEdit ----

TTimeEdit::TTimeEdit(QWidget* parent) : TDateTimeEdit(parent) { SetKind(dtkTime); }

TTimeEdit::~TTimeEdit() = default;
