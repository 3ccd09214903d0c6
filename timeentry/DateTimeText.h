#pragma once
// The time entry's conversions between short texts, whole numbers and TDateTime: lenient
// readers for what a user types or a settings file stores, and the fixed formats that
// they read back.

#include <QChar>
#include <QLocale>
#include <QString>
#include <cstdint>

#include "platform/DateTime.h"
#include "platform/Exception.h"

// ---- Errors -------------------------------------------------------------------------------

// A text that cannot become a date ("日付に変換できない値が渡されました") or a time.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    // A value that names no day of the years 1 to 9999.
    static EConvertError NoDate();
};

// A number outside its range ("範囲チェックエラー").
class ERangeError : public Exception {
public:
    using Exception::Exception;
    ERangeError();
};

// A 32-bit integer that would overflow ("整数のオーバーフロー").
class EIntOverflow : public Exception {
public:
    using Exception::Exception;
    EIntOverflow();
};

// ---- Conversions --------------------------------------------------------------------------

// The latest time of day the conversions produce: 23:59:59.999.
constexpr TDateTime MaxTimeOfDay = 1.0 - 1.0 / MSecsPerDay;

// The earliest and latest years a date can have, and their first and last days.
constexpr int MinDateYear = 1;
constexpr int MaxDateYear = 9999;
int64_t FirstDay();
int64_t LastDay();

// The locale's time and date separators, read from its short formats; ':' and '/' where it
// has none.
QChar TimeSeparator(const QLocale& locale = QLocale::system());
QChar DateSeparator(const QLocale& locale = QLocale::system());

// The whole number a text begins with, after trimming control characters and blanks:
// optional sign, decimal digits or hexadecimal after "$", "x" or "0x". A text that is not
// wholly a number gives the digits before the first other character, with the text's sign.
// Throws EIntOverflow for -2147483648 followed by more characters.
int32_t LeadingInteger(const QString& text);

// Seconds of the day, 0 to 86399, of the value rounded to the millisecond.
int32_t DateTimeToSeconds(TDateTime value);
// The time of day of n seconds; 86400 and more give 23:59:59.999.
TDateTime SecondsToTime(int32_t seconds);

// Reads "h:m:s", "h:m", "hhmmss" or "hhmm" leniently (minutes and seconds may exceed 59).
// Throws ERangeError for a part outside 0 to 65535. Lengths count Shift_JIS bytes.
int32_t TimeTextToSeconds(const QString& text);
// TimeTextToSeconds as a time of day; 24 hours and more become 23:59:59.999.
TDateTime ParseTimeText(const QString& text);

// A two-digit year as the date texts take it: below 90 is 20yy, 90 to 99 is 19yy; larger
// years stay.
uint16_t YearWindow(uint16_t year);

// Reads "y/m/d", "y/m", "yyyymmdd" or "yymmdd" leniently; a text of at most 8 characters with
// separators, and "yymmdd", take their year through YearWindow. Throws ERangeError,
// EIntOverflow or EConvertError.
TDateTime ParseDateText(const QString& text);

// The day of year/month/day, carrying months above 12 and days past the month's end into
// the following ones, and month 0 and day 0 back into the previous ones. 0/0/0 gives day 0.
// Throws EIntOverflow when the year leaves 0..65535, EConvertError for a final year outside
// 1..9999.
TDateTime EncodeDateNormalized(uint16_t year, uint16_t month, uint16_t day);

// "hh:mm:ss" (the locale's time separator): the time of day rounded to the millisecond,
// milliseconds dropped.
QString FormatTimeText(TDateTime value);
// "yyyy/mm/dd" (the locale's date separator).
QString FormatDateText(TDateTime value);
