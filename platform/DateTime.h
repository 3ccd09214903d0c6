#pragma once
// The program's date-time value: days since 1899-12-30 00:00 as a 64-bit float. The whole
// part (truncated toward zero) is the day, the magnitude of the rest the time of day.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdint>

using TDateTime = double;

constexpr int64_t MSecsPerDay = 86400000;
constexpr int32_t SecsPerDay = 86400;

// The day number 0 as a Julian day, for QDate.
inline int64_t DateDelta() { return QDate(1899, 12, 30).toJulianDay(); }

// Day and milliseconds of the day, the time rounded to the nearest millisecond.
struct TDayMs {
    int64_t day;
    int64_t ms;
};

inline TDayMs SplitDateTime(TDateTime value) {
    if (!std::isfinite(value)) return {0, 0};
    value = std::clamp(value, -1e9, 1e9);  // far beyond any calendar; keeps the casts defined
    const double day = std::trunc(value);
    int64_t ms = std::llround(std::fabs(value - day) * MSecsPerDay);
    int64_t d = static_cast<int64_t>(day);
    if (ms >= MSecsPerDay) {  // rounded up into the next day
        ms -= MSecsPerDay;
        d += value < 0 ? -1 : 1;
    }
    return {d, ms};
}

inline TDateTime JoinDateTime(int64_t day, int64_t ms) {
    const double time = static_cast<double>(ms) / MSecsPerDay;
    return day < 0 ? day - time : day + time;
}

// Wall-clock conversions; the QDateTime is UTC so that no day lacks an hour.
inline QDateTime DateTimeToQDateTime(TDateTime value) {
    const TDayMs dm = SplitDateTime(value);
    return QDateTime(QDate::fromJulianDay(DateDelta() + dm.day),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(dm.ms)), Qt::UTC);
}

inline TDateTime QDateTimeToDateTime(const QDateTime& value) {
    return JoinDateTime(value.date().toJulianDay() - DateDelta(),
                        value.time().msecsSinceStartOfDay());
}

// The current local date and time.
inline TDateTime Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return JoinDateTime(now.date().toJulianDay() - DateDelta(), now.time().msecsSinceStartOfDay());
}
