// The time of day in the system's zone, against the system's own conversion (date(1) given
// the same instant), also after the zone has been changed while the program runs.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <ctime>
#include <string>

#include "platform/LocalTime.h"
#include "tests/support/ZoneSandbox.h"

namespace {

// Instants in winter and summer, and one in the hour a zone's clocks are set forward.
constexpr time_t kInstants[] = {1766145600, 1782907200, 1774746000, 0};

QString OursAt(time_t instant) {
    return LocalTimeOfDay(timespec{instant, 250'000'000}).toString("HH:mm:ss");
}

QString DateAt(time_t instant) { return ZoneSandbox::DateAt("%H:%M:%S", instant); }

// Every instant as date(1) shows it, or the first that differs.
testing::AssertionResult SameAsDate() {
    for (time_t instant : kInstants) {
        const QString ours = OursAt(instant), date = DateAt(instant);
        if (ours != date)
            return testing::AssertionFailure() << "at " << instant << ": " << ours.toStdString()
                                               << ", date(1) " << date.toStdString();
    }
    return testing::AssertionSuccess();
}

// Waits (on the watch's signal, up to 5 s) until the clock shows what date(1) shows.
testing::AssertionResult FollowsWithin5s(QSignalSpy& read) {
    testing::AssertionResult same = SameAsDate();
    while (!same && read.wait(5000)) same = SameAsDate();
    return same;
}

}  // namespace

TEST(LocalTime, ShowsTheTimeOfDayAsTheSystemDoes) {
    EXPECT_TRUE(SameAsDate());
    EXPECT_TRUE(LocalTimeOfDay().isValid());
    EXPECT_EQ(LocalTimeOfDay(timespec{kInstants[0], 999'999'999}).msec(), 999);
}

// The system's zone changed under the running program, the ways it happens: the name linked
// to another zone (as timedatectl does), a copy of a zone put in its place, that copy written
// over.
TEST(LocalTime, FollowsAChangeOfTheSystemsZone) {
    std::string output, skip;
    const int status =
        ZoneSandbox::RunInner("LocalTime.DISABLED_FollowsTheZoneFileInASandbox", output, skip);
    if (status < 0 && !skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0) << output;
}

// The part of the test above that runs in the sandbox.
TEST(LocalTime, DISABLED_FollowsTheZoneFileInASandbox) {
    std::string why;
    if (!ZoneSandbox::Enter(why)) GTEST_SKIP() << why;
    // Linked to Tokyo before the program first asks.
    ZoneSandbox::LinkZone("Asia/Tokyo");
    ASSERT_EQ(DateAt(kInstants[0]), "21:00:00");  // the sandbox is what date(1) reads
    ASSERT_TRUE(SameAsDate());
    TZoneWatch* watch = TZoneWatch::Instance();
    ASSERT_NE(watch, nullptr);
    QSignalSpy read(watch, &TZoneWatch::ZoneRead);

    ZoneSandbox::LinkZone("Europe/Berlin");
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "13:00:00");

    ZoneSandbox::CopyZone("America/New_York");
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "07:00:00");

    ZoneSandbox::WriteZoneOver("Asia/Kolkata");
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "17:30:00");
}
