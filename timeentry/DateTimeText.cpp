/*
 * Turns typed or stored texts into day numbers and seconds, and back into fixed-width texts. A
 * text is first converted to Shift_JIS bytes, because the fixed-width forms are chosen by byte
 * length. Texts with the locale's separator are split and each part is read as a leading integer;
 * without one, the digits are taken from fixed positions. Dates then pass through the carrying
 * encoder, which decides whether the result is a day of the years 1 to 9999. Times become seconds,
 * and those are limited to the last millisecond of the day.
 */
#include "timeentry/DateTimeText.h"

#include <QDate>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "platform/ShiftJis.h"

ERangeError::ERangeError() : Exception(QStringLiteral("範囲チェックエラー")) {}
EIntOverflow::EIntOverflow() : Exception(QStringLiteral("整数のオーバーフロー")) {}
EConvertError EConvertError::NoDate() {
    return EConvertError(QStringLiteral("日付に変換できない値が渡されました"));
}

namespace {

// ---- Separators ----

// The first character of a format that is neither a field letter, a blank nor quoted text.
QChar SeparatorOf(const QString& format, QChar fallback) {
    // A doubled quote toggles this twice and so leaves the state as it was.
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

// ---- Text as the program's byte strings ----

std::string Bytes(const QString& text) { return Utf8ToSjis(text.toStdString()); }

// The first occurrence of 'sep' at a character boundary, at or after 'from'.
size_t FindSeparator(std::string_view text, std::string_view sep, size_t from) {
    // A two-byte character is stepped over whole, so its second byte is never taken for a
    // separator. A lead byte at the very end moves i past the size, which ends the loop.
    for (size_t i = from; i < text.size();) {
        if (text.compare(i, sep.size(), sep) == 0) return i;
        i += IsSjisLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    return std::string_view::npos;
}

// The value of one digit, or -1, which ends the reading loop in LeadingIntegerOf.
int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the number at the start of a text; one without digits gives 0. "12:30" gives 12, "$FF"
// gives 255 and "-5:00" gives -5. "2147483648" gives 214748364, because the last digit would pass
// the limit and is left unread.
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
    // Negating as unsigned keeps -2147483648 defined: 0u - 0x80000000 is the same bit pattern.
    // Hexadecimal may use all 32 bits, so "$FFFFFFFF" becomes -1.
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    if (digits > 0 && pos == text.size())  // the whole text is a number
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    int32_t value = static_cast<int32_t>(bits);
    // Here the number ended early, so the sign is applied to the signed value. The smallest 32-bit
    // value has no positive counterpart and must be caught before the negation.
    if (!text.empty() && text.front() == '-') {
        if (value == std::numeric_limits<int32_t>::min()) throw EIntOverflow();
        value = -value;
    }
    return value;
}

// A part of a date or time text: unsigned 16 bits.
uint16_t Part(std::string_view text) {
    // An empty part reads as 0, so "12:" has 0 minutes. A negative part such as "-1" is refused
    // before the narrowing cast could wrap it.
    const int32_t v = LeadingIntegerOf(text);
    if (v < 0 || v > 65535) throw ERangeError();
    return static_cast<uint16_t>(v);
}

// A text with separators: the first part from the whole text, the second after the first
// separator, the third (if any) after the second. False when there is no separator.
bool ReadParts(std::string_view text, std::string_view sep, uint16_t& first, uint16_t& second,
               uint16_t& third) {
    // The first part can be read from the whole text because reading stops at the separator.
    // 'third' keeps the caller's value when there is no second separator, so callers must preset
    // it. Whatever follows a third separator is ignored.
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
// Both characters must exist; callers check the length first. "09" gives 9. Characters other than
// digits are not refused: ':' is 0x3A and counts as 10, so a field can reach 165.
uint16_t Field2(std::string_view text, size_t at) {
    return static_cast<uint16_t>(10 * Nibble(text[at]) + Nibble(text[at + 1]));
}

// The month must be 1 to 12, since it indexes the table. Year 0 can occur while a date is being
// carried and counts as a leap year.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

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
    // A NaN or infinite value ends up as NaN after fmod; it must not reach the integer cast.
    if (!std::isfinite(ms)) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(ms) / 1000);
}

// Only the upper end is limited; a negative count gives a negative fraction.
TDateTime SecondsToTime(int32_t seconds) {
    if (seconds >= SecsPerDay) return MaxTimeOfDay;
    return static_cast<double>(seconds) / SecsPerDay;
}

// "9:30:15" and "093015" both give 34215. A separator takes precedence over the length, and a text
// that has none and is neither 4 nor 6 bytes long gives 0.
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

uint16_t YearWindow(uint16_t year) {
    if (year < 90) return year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

// Month and day start at 1, so "2024/5" means May 1. A text of no known form leaves year 0 with
// month 1 and day 1, which the encoder refuses with EConvertError.
TDateTime ParseDateText(const QString& text) {
    const std::string bytes = Bytes(text);
    const std::string sep = Bytes(DateSeparator());
    const std::string_view t(bytes);
    uint16_t y = 0, m = 1, d = 1;
    if (ReadParts(t, sep, y, m, d)) {
        // The length tells short years from written-out ones: "24/5/1" becomes 2024, while
        // "0024/05/01" stays year 24. "2024/5/1" also has 8 bytes, but YearWindow leaves 2024
        // alone.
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
    // This must come before the carrying: month 0 would step year 0 to -1 and throw.
    if (year == 0 && month == 0 && day == 0) return 0;
    int y = year, m = month, d = day;
    const auto stepYear = [&y](int by) {
        y += by;
        if (y < 0 || y > 65535) throw EIntOverflow();
    };
    // The month is settled before the day, because DaysInMonth needs a month from 1 to 12.
    while (m < 1) {
        m += 12;
        stepYear(-1);
    }
    while (m > 12) {
        m -= 12;
        stepYear(1);
    }
    // Day 0 is the last day of the month before: 2024/3/0 becomes February 29, 2024/1/0 becomes
    // 2023/12/31.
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
    // The length of the month being left is subtracted before the month advances: 2023/2/30
    // becomes March 2.
    while (d > DaysInMonth(y, m)) {
        d -= DaysInMonth(y, m);
        if (++m > 12) {
            m -= 12;
            stepYear(1);
        }
    }
    // Checked after all carrying, so 0/13/1 is accepted as January 1 of year 1.
    if (y < MinDateYear || y > MaxDateYear) throw EConvertError::NoDate();
    return static_cast<double>(QDate(y, m, d).toJulianDay() - DateDelta());
}

// Negative, because day 0 is 1899-12-30.
int64_t FirstDay() { return QDate(MinDateYear, 1, 1).toJulianDay() - DateDelta(); }
int64_t LastDay() { return QDate(MaxDateYear, 12, 31).toJulianDay() - DateDelta(); }

// Each arg() fills the lowest marker left, so the order of the calls is the order in the text.
// 34215000 ms gives "09:30:15".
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

// The padding to four year digits matters for reading back: the text has 10 characters, so
// ParseDateText does not put an early year through YearWindow.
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
