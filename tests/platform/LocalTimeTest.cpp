// The time of day in the system's zone, against the system's own conversion (date(1) given
// the same instant), also after the zone has been changed while the program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/LocalTime.h"

namespace fs = std::filesystem;

namespace {

// Instants in winter and summer, and one in the hour a zone's clocks are set forward.
constexpr time_t kInstants[] = {1766145600, 1782907200, 1774746000, 0};

// What date(1) shows for the instant, in the zone it reads itself.
QString DateAt(time_t instant) {
    QProcess date;
    date.start("date", {"-d", "@" + QString::number(instant), "+%H:%M:%S"});
    if (!date.waitForFinished(10000) || date.exitCode() != 0) return "date failed";
    return QString::fromLatin1(date.readAllStandardOutput()).trimmed();
}

QString OursAt(time_t instant) {
    return LocalTimeOfDay(timespec{instant, 250'000'000}).toString("HH:mm:ss");
}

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

const char* kSandbox = "ZOLVANE_ZONE_SANDBOX";

// Puts 'with' in the place of 'name' at once, as a rename does.
void Replace(const fs::path& with, const fs::path& name) { fs::rename(with, name); }

}  // namespace

TEST(LocalTime, ShowsTheTimeOfDayAsTheSystemDoes) {
    EXPECT_TRUE(SameAsDate());
    const QTime now = LocalTimeOfDay();
    EXPECT_TRUE(now.isValid());
    const int msec = LocalTimeOfDay(timespec{kInstants[0], 999'999'999}).msec();
    EXPECT_EQ(msec, 999);
}

// The system's zone changed under the running program, the ways it happens: the name linked
// to another zone (as timedatectl does), a copy of a zone put in its place, that copy written
// over. Run in a mount namespace of its own, with /etc seen through an overlay, so that the
// machine's own zone stays as it is.
TEST(LocalTime, FollowsAChangeOfTheSystemsZone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSandbox, sandbox.path());
    env.remove("TZ");  // the system's zone, not one of the environment
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"--mount", "--propagation", "private",
                            QCoreApplication::applicationFilePath(),
                            "--gtest_filter=LocalTime.DISABLED_FollowsTheZoneFileInASandbox",
                            "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    if (output.find("cannot mount") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The part of the test above that runs in its own mount namespace.
TEST(LocalTime, DISABLED_FollowsTheZoneFileInASandbox) {
    const char* sandbox = std::getenv(kSandbox);
    ASSERT_NE(sandbox, nullptr) << "run by LocalTime.FollowsAChangeOfTheSystemsZone";
    const fs::path root(sandbox);
    fs::create_directories(root / "upper");
    fs::create_directories(root / "work");
    const std::string options = "lowerdir=/etc,upperdir=" + (root / "upper").string() +
                                ",workdir=" + (root / "work").string();
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        std::printf("cannot mount an overlay on /etc: %s\n", std::strerror(errno));
        GTEST_SKIP();
    }
    const fs::path zone = "/etc/localtime";
    const fs::path zones = "/usr/share/zoneinfo";
    const fs::path made = "/etc/localtime.made";

    // Linked to Tokyo before the program first asks.
    fs::create_symlink(zones / "Asia/Tokyo", made);
    Replace(made, zone);
    ASSERT_EQ(DateAt(kInstants[0]), "21:00:00");  // the sandbox is what date(1) reads
    ASSERT_TRUE(SameAsDate());
    TZoneWatch* watch = TZoneWatch::Instance();
    ASSERT_NE(watch, nullptr);
    QSignalSpy read(watch, &TZoneWatch::ZoneRead);

    // Linked to another zone.
    fs::create_symlink(zones / "Europe/Berlin", made);
    Replace(made, zone);
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "13:00:00");

    // A copy of a zone put in its place, with the copied file's time (cp -p).
    fs::copy_file(zones / "America/New_York", made);
    fs::last_write_time(made, fs::last_write_time(zones / "America/New_York"));
    Replace(made, zone);
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "07:00:00");

    // That copy written over with another zone.
    fs::copy_file(zones / "Asia/Kolkata", zone, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(FollowsWithin5s(read));
    EXPECT_EQ(OursAt(kInstants[0]), "17:30:00");
}
