// The lenient date and time readers, the fixed formats and the number conversions.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <cstdint>
#include <functional>
#include <limits>

#include "tests/timeentry/LocalText.h"
#include "timeentry/DateTimeText.h"

namespace {

// Counts days from 1899-12-30, the zero of TDateTime, so Day(2013, 8, 11) is 41497.
TDateTime Day(int y, int m, int d) {
    return static_cast<double>(QDate(y, m, d).toJulianDay() - QDate(1899, 12, 30).toJulianDay());
}

// Runs f and returns the message of the exception of type E it throws ("" when none).
template <typename E>
QString MessageOf(const std::function<void()>& f) {
    // With no exception the empty result differs from the expected message, so a missing throw
    // fails the comparison. An exception of another type passes through and fails the test.
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return {};
}

const QString kRange = QStringLiteral("範囲チェックエラー");
const QString kOverflow = QStringLiteral("整数のオーバーフロー");
const QString kNoDate = QStringLiteral("日付に変換できない値が渡されました");

// Blanks and control characters around the number are passed over, "$", "x" and "0x" start a
// hexadecimal one, and reading stops at the first character that does not fit. Without digits the
// result is 0. "$FFFFFFFF" fills all 32 bits and so reads as -1.
TEST(LeadingInteger, ReadsTheNumberATextBeginsWith) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12:34", 12},
        {" 7 ", 7},
        {"\t\r\n9\x1f", 9},
        {"-5:00", -5},
        {":30", 0},
        {"", 0},
        {"   ", 0},
        {"+42", 42},
        {"12abc", 12},
        {"-12abc", -12},
        {"- 3", 0},
        {"$1F", 31},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10:00", 16},
        {"-$10", -16},
        {"$", 0},
        {"$FFFFFFFF", -1},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {" -2147483648 ", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingInteger(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The minimum alone, even with blanks around it, is a valid result in the table above. Any other
// character behind it, a further digit included, must throw.
TEST(LeadingInteger, MinimumFollowedByMoreCharactersOverflows) {
    for (const char* text : {"-2147483648:00", "-2147483648x", "-21474836480"})
        EXPECT_EQ(MessageOf<EIntOverflow>([&] { LeadingInteger(QString::fromUtf8(text)); }),
                  kOverflow)
            << text;
}

// With separators, a missing part is 0 and a fourth is ignored: "1:2:3" is 3600 + 120 + 3 = 3723.
// Without them the width decides: "0130" and "013000" are both 5400, while three or five digits
// give 0. Large parts are not refused, so "0:90:00" is 5400 as well.
TEST(TimeTextToSeconds, ReadsLenientTimeTexts) {
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"00:00:01", 1},
        {"1:2:3", 3723},
        {"01:30", 5400},
        {":30", 1800},
        {"1:", 3600},
        {"1 : 2 : 3", 3723},
        {" 1:2:3:4", 3723},
        {"013000", 5400},
        {"0130", 5400},
        {"130", 0},
        {"", 0},
        {"01300", 0},
        {"0:90:00", 5400},
        {"30:00:00", 108000},
        {"23:59:59", 86399},
        {"12a4", 12 * 3600 + 14 * 60},  // fixed width: 'a' counts as its low four bits
        {"$10:0x1F", 16 * 3600 + 31 * 60},
        {"65535:65535:65535", 65535 * 3661},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeTextToSeconds(Loc(c.text)), c.seconds) << c.text;
}

TEST(TimeTextToSeconds, RefusesPartsOutsideSixteenBits) {
    // Parts too large for 32 bits must not wrap back into range (4294967301 = 2^32 + 5).
    for (const char* text : {"-1:00:00", "70000:00:00", "1:-5", "0:0:65536", "2147483648:00",
                             "4294967301:00", "1:4294967301"})
        EXPECT_EQ(MessageOf<ERangeError>([&] { TimeTextToSeconds(Loc(text)); }), kRange) << text;
    // Here the number itself cannot be read, so the overflow message is expected and not the range
    // one.
    EXPECT_EQ(MessageOf<EIntOverflow>([&] { TimeTextToSeconds(Loc("-2147483648:00")); }),
              kOverflow);
}

TEST(SecondsConversions, RoundTripAndClampAtTheDaysEnd) {
    EXPECT_EQ(DateTimeToSeconds(SecondsToTime(86399)), 86399);
    // One millisecond before midnight, 1 - 1/86400000, must still count as the last second and not
    // round up to 86400.
    EXPECT_EQ(DateTimeToSeconds(0.999999988425926), 86399);
    EXPECT_EQ(DateTimeToSeconds(MaxTimeOfDay), 86399);
    EXPECT_EQ(DateTimeToSeconds(0), 0);
    EXPECT_EQ(DateTimeToSeconds(1.0 / 86400), 1);  // slightly below one second in binary
    // The whole days are dropped and only the time of day counts.
    EXPECT_EQ(DateTimeToSeconds(41497 + 3723.0 / 86400), 3723);
    EXPECT_EQ(DateTimeToSeconds(-1.5), 43200);
    for (TDateTime absurd : {1e300, -1e300, 1e20}) {  // defined, and still a second of a day
        EXPECT_GE(DateTimeToSeconds(absurd), 0);
        EXPECT_LT(DateTimeToSeconds(absurd), 86400);
    }
    // Goes through all seconds of a day, since a fraction slightly too small in binary could lose
    // one. ASSERT stops at the first mismatch instead of reporting thousands.
    for (int32_t n = 0; n < 86400; ++n) ASSERT_EQ(DateTimeToSeconds(SecondsToTime(n)), n);

    EXPECT_EQ(SecondsToTime(86399), 86399.0 / 86400);
    EXPECT_EQ(SecondsToTime(86400), MaxTimeOfDay);
    EXPECT_EQ(SecondsToTime(std::numeric_limits<int32_t>::max()), MaxTimeOfDay);
    EXPECT_EQ(SecondsToTime(-60), -60.0 / 86400);
    EXPECT_NEAR(MaxTimeOfDay, 0.999999988425926, 1e-15);
    // 30 hours are 108000 seconds for TimeTextToSeconds, but as a time of day they are capped.
    EXPECT_EQ(ParseTimeText(Loc("30:00:00")), MaxTimeOfDay);
    EXPECT_EQ(ParseTimeText(Loc("1:30")), 5400.0 / 86400);
}

// In short texts, years 0 to 89 become 2000 to 2089 and 90 to 99 become 1990 to 1999. Months and
// days outside their range carry over: "0/0/0" starts at 2000, month 0 is December 1999, and day 0
// of that is 30 November. A missing day counts as 1.
TEST(ParseDateText, ReadsLenientDateTexts) {
    const struct {
        const char* text;
        TDateTime day;
    } cases[] = {
        {"13/2/30", Day(2013, 3, 2)},      {"13/13/1", Day(2014, 1, 1)},
        {"13/3/0", Day(2013, 2, 28)},      {"13/1/0", Day(2012, 12, 31)},
        {"13/8", Day(2013, 8, 1)},         {"89/1/1", Day(2089, 1, 1)},
        {"90/1/1", Day(1990, 1, 1)},       {"99/12/32", Day(2000, 1, 1)},
        {"2013/8/11", Day(2013, 8, 11)},  // nine characters: no year window
        {"0100/1/1", Day(100, 1, 1)},      {"130811", Day(2013, 8, 11)},
        {"20130811", Day(2013, 8, 11)},    {"0/0/0", Day(1999, 11, 30)},
        {"12/2/29", Day(2012, 2, 29)},     {"00/2/29", Day(2000, 2, 29)},
        {"1900/2/29", Day(1900, 3, 1)},    {"13/1/365", Day(2013, 12, 31)},
        {"9999/12/31", Day(9999, 12, 31)},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDateText(Loc(c.text)), c.day) << c.text;
}

TEST(ParseDateText, FailsWithThePlatformsMessages) {
    // Digits without separators must be six or eight. "00000101" has eight but names year 0, and
    // "10000/1/1" lies past year 9999.
    for (const char* text : {"12345", "", "1234567", "10000/1/1", "00000101"})
        EXPECT_EQ(MessageOf<EConvertError>([&] { ParseDateText(Loc(text)); }), kNoDate) << text;
    for (const char* text : {"-1/1/1", "70000/1/1", "13/-1/1", "13/1/70000"})
        EXPECT_EQ(MessageOf<ERangeError>([&] { ParseDateText(Loc(text)); }), kRange) << text;
    // Years stepping out of 16 bits while days and months are carried.
    for (const char* text : {"000000000/1/0", "000000000/0/1", "65535/12/32"})
        EXPECT_EQ(MessageOf<EIntOverflow>([&] { ParseDateText(Loc(text)); }), kOverflow) << text;
}

TEST(EncodeDateNormalized, CarriesMonthsAndDays) {
    // All zeros are the zero date, not an error, unlike the other dates in year 0 below.
    EXPECT_EQ(EncodeDateNormalized(0, 0, 0), 0);
    EXPECT_EQ(EncodeDateNormalized(2013, 8, 11), 41497);
    EXPECT_EQ(EncodeDateNormalized(2013, 0, 0), Day(2012, 11, 30));
    // Month 25 is 24 months after January 2013, hence January 2015.
    EXPECT_EQ(EncodeDateNormalized(2013, 25, 1), Day(2015, 1, 1));
    EXPECT_EQ(EncodeDateNormalized(2012, 2, 30), Day(2012, 3, 1));
    EXPECT_EQ(EncodeDateNormalized(2013, 1, 65535), Day(2013, 1, 1) + 65534);
    EXPECT_EQ(MessageOf<EConvertError>([] { EncodeDateNormalized(0, 1, 1); }), kNoDate);
    // Month 0 steps back to year -1, which overflows before the date is judged; year 0 with month
    // 1 is merely no date.
    EXPECT_EQ(MessageOf<EIntOverflow>([] { EncodeDateNormalized(0, 0, 1); }), kOverflow);
}

TEST(FixedFormats, WriteWhatTheReadersReadBack) {
    EXPECT_EQ(FormatTimeText(0), Loc("00:00:00"));
    EXPECT_EQ(FormatTimeText(1.0 / 86400), Loc("00:00:01"));
    EXPECT_EQ(FormatTimeText(0.5), Loc("12:00:00"));
    EXPECT_EQ(FormatTimeText(MaxTimeOfDay), Loc("23:59:59"));
    EXPECT_EQ(FormatTimeText(41497 + 3723.0 / 86400), Loc("01:02:03"));
    // Rounded to the millisecond first, then the milliseconds are dropped.
    EXPECT_EQ(FormatTimeText(1.9996 / 86400), Loc("00:00:02"));
    // 1999.4 ms round to 1999 and show second 1, while the 1999.6 ms above round to 2000 and show
    // second 2.
    EXPECT_EQ(FormatTimeText(1.9994 / 86400), Loc("00:00:01"));
    for (int32_t n : {0, 1, 59, 3599, 43200, 86399})
        EXPECT_EQ(TimeTextToSeconds(FormatTimeText(SecondsToTime(n))), n);

    EXPECT_EQ(FormatDateText(41497), Loc("2013/08/11"));
    EXPECT_EQ(FormatDateText(41497.75), Loc("2013/08/11"));
    EXPECT_EQ(FormatDateText(0), Loc("1899/12/30"));
    EXPECT_EQ(FormatDateText(Day(100, 1, 1)), Loc("0100/01/01"));
    // Year 1 is written with four digits, "0001/01/01", which makes the text too long for the
    // two-digit window; otherwise it would come back as 2001.
    for (TDateTime day : {Day(1, 1, 1), Day(1999, 11, 30), Day(2013, 8, 11), Day(9999, 12, 31)})
        EXPECT_EQ(ParseDateText(FormatDateText(day)), day);
}

TEST(Separators, ComeFromTheLocale) {
    EXPECT_EQ(TimeSeparator(QLocale::c()), u':');
    EXPECT_EQ(DateSeparator(QLocale(QLocale::Japanese, QLocale::Japan)), u'/');
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::Japanese, QLocale::Japan)), u':');
    EXPECT_EQ(DateSeparator(QLocale(QLocale::German, QLocale::Germany)), u'.');
    // A dot can separate times as well as dates, so neither separator may be assumed from the
    // other or fixed as a colon.
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::Finnish, QLocale::Finland)), u'.');
}

}  // namespace
