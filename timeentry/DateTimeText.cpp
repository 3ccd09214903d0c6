#include "timeentry/FmtEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "platform/shell/MessageBeep.h"
#include "platform/ShiftJis.h"

ERangeError::ERangeError() : Exception(QStringLiteral("範囲チェックエラー")) {}
EIntOverflow::EIntOverflow() : Exception(QStringLiteral("整数のオーバーフロー")) {}

namespace {

const QString kDateConvertError = QStringLiteral("日付に変換できない値が渡されました");
const QString kZeroRefused =
    QStringLiteral("この日付を設定するには ShowCheckbox モードになっている必要があります。");

// ---- Separators and locale formats ----

// The first character of a format that is neither a field letter, a blank nor quoted text.
QChar SeparatorOf(const QString& format, QChar fallback) {
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !c.isSpace()) return c;
    }
    return fallback;
}

// Removes the time-zone field, which a time of day alone cannot show or read back.
QString WithoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
}

bool HasTwoDigitYearOnly(const QString& format) {
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

QString WithFourDigitYear(const QString& format) {
    if (!HasTwoDigitYearOnly(format)) return format;
    QString out = format;
    return out.replace(QLatin1String("yy"), QLatin1String("yyyy"));
}

// ---- Text as the program's byte strings ----

std::string Bytes(const QString& text) { return Utf8ToSjis(text.toStdString()); }

// The first occurrence of 'sep' at a character boundary, at or after 'from'.
size_t FindSeparator(std::string_view text, std::string_view sep, size_t from) {
    for (size_t i = from; i < text.size();) {
        if (text.compare(i, sep.size(), sep) == 0) return i;
        i += IsSjisLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    return std::string_view::npos;
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int32_t LeadingIntegerOf(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);

    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' &&
               (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }
    // Reading stops at the first character that is no digit, or at the digit that would
    // leave the 32-bit range.
    const uint64_t limit = hex ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
    const int base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; pos < text.size(); ++pos) {
        const int d = DigitValue(text[pos], hex);
        if (d < 0) break;
        const uint64_t next = magnitude * base + d;
        if (next > limit) break;
        magnitude = next;
        ++digits;
    }
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    if (digits > 0 && pos == text.size())  // the whole text is a number
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    int32_t value = static_cast<int32_t>(bits);
    if (!text.empty() && text.front() == '-') {
        if (value == std::numeric_limits<int32_t>::min()) throw EIntOverflow();
        value = -value;
    }
    return value;
}

// A part of a date or time text: unsigned 16 bits.
uint16_t Part(std::string_view text) {
    const int32_t v = LeadingIntegerOf(text);
    if (v < 0 || v > 65535) throw ERangeError();
    return static_cast<uint16_t>(v);
}

// A text with separators: the first part from the whole text, the second after the first
// separator, the third (if any) after the second. False when there is no separator.
bool ReadParts(std::string_view text, std::string_view sep, uint16_t& first, uint16_t& second,
               uint16_t& third) {
    const size_t one = FindSeparator(text, sep, 0);
    if (one == std::string_view::npos) return false;
    first = Part(text);
    second = Part(text.substr(one + sep.size()));
    const size_t two = FindSeparator(text, sep, one + sep.size());
    if (two != std::string_view::npos) third = Part(text.substr(two + sep.size()));
    return true;
}

// A fixed-width field: every character counts with the low four bits of its code.
int Nibble(char c) { return static_cast<unsigned char>(c) & 0x0F; }
uint16_t Field2(std::string_view text, size_t at) {
    return static_cast<uint16_t>(10 * Nibble(text[at]) + Nibble(text[at + 1]));
}

uint16_t YearWindow(uint16_t year) {
    if (year < 90) return year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The picker holds milliseconds; limits and values are compared at that resolution.
int64_t TimeOfDayMs(TDateTime value) {
    if (!std::isfinite(value)) return 0;
    const double frac = std::fabs(value - std::trunc(value));
    return std::clamp<int64_t>(std::llround(frac * MSecsPerDay), 0, MSecsPerDay - 1);
}
int64_t DayOf(TDateTime value) {
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::trunc(std::clamp(value, -1e9, 1e9)));
}
TDateTime TimeOfDay(TDateTime value) { return std::fabs(value - std::trunc(value)); }

}  // namespace

// ---- Text conversions ----

QChar TimeSeparator(const QLocale& locale) {
    return SeparatorOf(locale.timeFormat(QLocale::ShortFormat), u':');
}

QChar DateSeparator(const QLocale& locale) {
    return SeparatorOf(locale.dateFormat(QLocale::ShortFormat), u'/');
}

int32_t LeadingInteger(const QString& text) { return LeadingIntegerOf(Bytes(text)); }

int32_t DateTimeToSeconds(TDateTime value) {
    // nearbyint rounds ties to even in the default rounding mode; fmod of whole numbers is
    // exact and keeps values beyond 64 bits defined.
    const double ms = std::fmod(std::fabs(std::nearbyint(value * MSecsPerDay)), MSecsPerDay);
    if (!std::isfinite(ms)) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(ms) / 1000);
}

TDateTime SecondsToTime(int32_t seconds) {
    if (seconds >= SecsPerDay) return MaxTimeOfDay;
    return static_cast<double>(seconds) / SecsPerDay;
}

int32_t TimeTextToSeconds(const QString& text) {
    const std::string bytes = Bytes(text);
    const std::string sep = Bytes(TimeSeparator());
    const std::string_view t(bytes);
    uint16_t h = 0, m = 0, s = 0;
    if (!ReadParts(t, sep, h, m, s)) {
        if (t.size() == 6) {
            h = Field2(t, 0);
            m = Field2(t, 2);
            s = Field2(t, 4);
        } else if (t.size() == 4) {
            h = Field2(t, 0);
            m = Field2(t, 2);
        }
    }
    return h * 3600 + m * 60 + s;  // at most 65535 * 3661: no overflow
}

TDateTime ParseTimeText(const QString& text) { return SecondsToTime(TimeTextToSeconds(text)); }

TDateTime ParseDateText(const QString& text) {
    const std::string bytes = Bytes(text);
    const std::string sep = Bytes(DateSeparator());
    const std::string_view t(bytes);
    uint16_t y = 0, m = 1, d = 1;
    if (ReadParts(t, sep, y, m, d)) {
        if (t.size() <= 8) y = YearWindow(y);
    } else if (t.size() == 8) {
        y = static_cast<uint16_t>(1000 * Nibble(t[0]) + 100 * Nibble(t[1]) + 10 * Nibble(t[2]) +
                                  Nibble(t[3]));
        m = Field2(t, 4);
        d = Field2(t, 6);
    } else if (t.size() == 6) {
        y = YearWindow(Field2(t, 0));
        m = Field2(t, 2);
        d = Field2(t, 4);
    }
    return EncodeDateNormalized(y, m, d);
}

TDateTime EncodeDateNormalized(uint16_t year, uint16_t month, uint16_t day) {
    if (year == 0 && month == 0 && day == 0) return 0;
    int y = year, m = month, d = day;
    const auto stepYear = [&y](int by) {
        y += by;
        if (y < 0 || y > 65535) throw EIntOverflow();
    };
    while (m < 1) {
        m += 12;
        stepYear(-1);
    }
    while (m > 12) {
        m -= 12;
        stepYear(1);
    }
    if (d < 1) {
        if (m >= 2) {
            --m;
            d = DaysInMonth(y, m);
        } else {
            m = 12;
            d = 31;
            stepYear(-1);
        }
    }
    while (d > DaysInMonth(y, m)) {
        d -= DaysInMonth(y, m);
        if (++m > 12) {
            m -= 12;
            stepYear(1);
        }
    }
    if (y < 1 || y > 9999) throw EConvertError(kDateConvertError);
    return static_cast<double>(QDate(y, m, d).toJulianDay() - DateDelta());
}

QString FormatTimeText(TDateTime value) {
    const int64_t ms = SplitDateTime(value).ms;
    const QChar sep = TimeSeparator();
    return QStringLiteral("%1%2%3%4%5")
        .arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(sep)
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(sep)
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'));
}

QString FormatDateText(TDateTime value) {
    const QDate date = QDate::fromJulianDay(DateDelta() + SplitDateTime(value).day);
    const QChar sep = DateSeparator();
    return QStringLiteral("%1%2%3%4%5")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(sep)
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(sep)
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// ---- TDateTimeEdit ----

TDateTimeEdit::TDateTimeEdit(QWidget* parent) : QDateTimeEdit(parent), TComponentBase(this) {
    setTimeSpec(Qt::UTC);
    // Fields wrap like a picker's; typed digits count once the field is left or Enter pressed.
    setWrapping(true);
    setKeyboardTracking(false);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &TDateTimeEdit::PickerChanged);

    ApplyFormat(DefaultFormat());
    const TDateTime now = Now();
    SetPickerValue(DayOf(now), TimeOfDayMs(now));

    SetImeMode(imDisable);
    SetDateMode(dmUpDown);
}

TDateTimeEdit::~TDateTimeEdit() { Destroying(); }

void TDateTimeEdit::SetCustomFormat(const QString& format) {
    if (customFormat_ == format) return;
    customFormat_ = format;
    ApplyFormat(format.isEmpty() ? DefaultFormat() : format);
}

void TDateTimeEdit::SetEditModes(TDateTimeEditModes modes) {
    if (editModes_ == modes) return;
    editModes_ = modes;
}

TDateTime TDateTimeEdit::MaxDate() const { return static_cast<double>(DayOf(maxDate_)); }
TDateTime TDateTimeEdit::MinDate() const { return static_cast<double>(DayOf(minDate_)); }

// Day 0 removes a date limit instead of limiting to 1899-12-30.
void TDateTimeEdit::SetMaxDate(TDateTime value) {
    if (DayOf(value) == 0) {
        maxDate_ = 0;
        return;
    }
    if (minDate_ != 0 && DayOf(value) < DayOf(minDate_)) value = minDate_;
    if (DayOf(value) == DayOf(maxDate_)) return;
    maxDate_ = JoinDateTime(DayOf(value), TimeOfDayMs(DateTime()));
}

void TDateTimeEdit::SetMinDate(TDateTime value) {
    if (DayOf(value) == 0) {
        minDate_ = 0;
        return;
    }
    if (maxDate_ != 0 && DayOf(value) > DayOf(maxDate_)) value = maxDate_;
    if (DayOf(value) == DayOf(minDate_)) return;
    minDate_ = JoinDateTime(DayOf(value), TimeOfDayMs(DateTime()));
}

void TDateTimeEdit::SetMaxTime(TDateTime value) {
    if (TimeOfDayMs(value) < TimeOfDayMs(minTime_)) value = minTime_;
    if (TimeOfDayMs(value) == TimeOfDayMs(maxTime_)) return;
    maxTime_ = TimeOfDay(value);
}

void TDateTimeEdit::SetMinTime(TDateTime value) {
    if (TimeOfDayMs(value) > TimeOfDayMs(maxTime_)) value = maxTime_;
    if (TimeOfDayMs(value) == TimeOfDayMs(minTime_)) return;
    minTime_ = TimeOfDay(value);
}

TDateTime TDateTimeEdit::DateTime() const { return QDateTimeToDateTime(dateTime()); }

void TDateTimeEdit::SetDateTime(TDateTime value) {
    const int64_t day = DayOf(value), ms = TimeOfDayMs(value);
    if (day == 0 && ms == 0) throw EDateTimeError(kZeroRefused);
    SetPickerValue(day, ms);
}

TDateTime TDateTimeEdit::Date() const {
    return static_cast<double>(date().toJulianDay() - DateDelta());
}

void TDateTimeEdit::SetDate(TDateTime value) {
    SetDateTime(JoinDateTime(DayOf(value), time().msecsSinceStartOfDay()));
}

TDateTime TDateTimeEdit::Time() const {
    return static_cast<double>(time().msecsSinceStartOfDay()) / MSecsPerDay;
}

void TDateTimeEdit::SetTime(TDateTime value) {
    SetDateTime(JoinDateTime(static_cast<int64_t>(Date()), TimeOfDayMs(value)));
}

void TDateTimeEdit::SetImeMode(TImeMode mode) {
    if (imeMode_ == mode) return;
    imeMode_ = mode;
    // Digits only: an input method editor would only get in the way.
    const bool enabled = mode != imDisable;
    const Qt::InputMethodHints hints = enabled ? Qt::ImhPreferNumbers : Qt::ImhDigitsOnly;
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
    ApplyFormat(DefaultFormat());
}

int32_t TDateTimeEdit::GetDateNum() { return static_cast<int32_t>(Date()); }

int32_t TDateTimeEdit::GetSeconds() { return DateTimeToSeconds(Time()); }

QString TDateTimeEdit::GetLocaleText() {
    const QLocale locale = QLocale::system();
    if (kind_ == dtkDate) return locale.toString(date(), locale.dateFormat(QLocale::ShortFormat));
    return locale.toString(time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString TDateTimeEdit::GetDateText() { return FormatDateText(Date()); }

QString TDateTimeEdit::GetTimeText() { return FormatTimeText(Time()); }

void TDateTimeEdit::SetDateNum(int32_t day) { SetDate(day); }

void TDateTimeEdit::SetSeconds(int32_t seconds) { SetTime(SecondsToTime(seconds)); }

void TDateTimeEdit::SetLocaleText(const QString& text) {
    const QLocale locale = QLocale::system();
    const QString trimmed = text.trimmed();
    if (kind_ == dtkDate) {
        const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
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
    for (const QString& format : {WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)),
                                  locale.timeFormat(QLocale::ShortFormat)}) {
        const QTime t = locale.toTime(trimmed, format);
        if (!t.isValid()) continue;
        SetTime(static_cast<double>(t.msecsSinceStartOfDay()) / MSecsPerDay);
        return;
    }
    throw EConvertError(QStringLiteral("'%1' は時刻ではありません").arg(text));
}

void TDateTimeEdit::SetDateText(const QString& text) { SetDate(ParseDateText(text)); }

void TDateTimeEdit::SetTimeText(const QString& text) { SetTime(ParseTimeText(text)); }

void TDateTimeEdit::Loaded() {
    TComponentBase::Loaded();
    if (kind_ == dtkDate) SetTime(1.0 / MSecsPerDay);
}

void TDateTimeEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || !(editModes_ & dmEnterNext)) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    // Take what was typed, then hand the focus on; the Enter goes no further.
    interpretText();
    // The form's tab order, not QDateTimeEdit's own stepping between its fields.
    if (parentWidget()) QAbstractSpinBox::focusNextPrevChild(true);
    event->accept();
}

void TDateTimeEdit::PickerChanged() {
    // Qt also reports an Enter that changed nothing.
    if (updating_ || dateTime() == shown_) return;
    shown_ = dateTime();
    if (onChange_) onChange_(this);
    emit Changed();
    Correct();
}

void TDateTimeEdit::Correct() {
    const QDateTime value = dateTime();
    const int64_t day = value.date().toJulianDay() - DateDelta();
    const int64_t ms = value.time().msecsSinceStartOfDay();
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
    const bool was = updating_;
    updating_ = true;
    setDateTime(QDateTime(QDate::fromJulianDay(DateDelta() + day),
                          QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC));
    shown_ = dateTime();
    updating_ = was;
}

void TDateTimeEdit::ApplyFormat(const QString& format) {
    // Qt narrows the range to the shown day for a time-only format and drops the time for a
    // date-only one; the value keeps both halves here.
    const QDateTime value = dateTime();
    const bool was = updating_;
    updating_ = true;
    setDisplayFormat(format);
    // Our own correction enforces the limits after the user's change has been reported, so
    // the field itself accepts every day a TDateTime can name.
    setDateTimeRange(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC),
                     QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
    if (value.isValid()) setDateTime(value);
    shown_ = dateTime();
    updating_ = was;
}

QString TDateTimeEdit::DefaultFormat() const {
    if (kind_ == dtkTime) {
        const QChar sep = TimeSeparator();
        return QStringLiteral("HH%1mm%1ss").arg(sep);
    }
    return WithFourDigitYear(QLocale::system().dateFormat(QLocale::ShortFormat));
}

// ---- TTimeEdit ----

TTimeEdit::TTimeEdit(QWidget* parent) : TDateTimeEdit(parent) { SetKind(dtkTime); }

TTimeEdit::~TTimeEdit() = default;
