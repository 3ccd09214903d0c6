/*
 * Runs a test again as a child process in a private mount namespace and changes /etc/localtime
 * there. RunInner starts the child under unshare and hands it a scratch folder through an
 * environment variable. Enter, called in the child, reads that variable and mounts an overlay on
 * /etc whose writable layer lies in the folder. The zone functions write straight to /etc, so they
 * must come after a successful Enter.
 */
#include "tests/support/ZoneSandbox.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace ZoneSandbox {

namespace {

const char* kSandboxVariable = "ZOLVANE_ZONE_SANDBOX";
const fs::path kZone = "/etc/localtime";
const fs::path kZones = "/usr/share/zoneinfo";
// Lies beside kZone so that the rename stays on one file system and swaps the zone in a single
// step.
const fs::path kMade = "/etc/localtime.made";

QString Date(const QStringList& arguments) {
    QProcess date;
    date.start("date", arguments);
    if (!date.waitForFinished(10000) || date.exitCode() != 0) return "date failed";
    return QString::fromUtf8(date.readAllStandardOutput()).trimmed();
}

}  // namespace

int RunInner(const std::string& inner, std::string& output, std::string& skip) {
    if (geteuid() != 0) {
        skip = "needs root for a mount namespace of its own";
        return -1;
    }
    const fs::path root = fs::temp_directory_path() / ("zolvane-zone-" + std::to_string(getpid()));
    fs::create_directories(root);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSandboxVariable, QString::fromStdString(root.string()));
    env.remove("TZ");  // the system's zone, not one of the environment
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        "unshare",
        {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath(),
         QString::fromStdString("--gtest_filter=" + inner), "--gtest_also_run_disabled_tests"});
    const bool ended = child.waitForFinished(60000);
    output = child.readAll().toStdString();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!ended || child.exitStatus() != QProcess::NormalExit) return -1;
    // unshare puts its name before its own errors, which tells a refused namespace from a test
    // that failed.
    if (child.exitCode() != 0 && output.find("unshare: ") != std::string::npos) {
        skip = "no mount namespace of its own: " + output;
        return -1;
    }
    // gtest exits with 0 for a skipped test as well, so only its summary shows the skip.
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        skip = output;  // the sandbox's /etc could not be made (Enter)
        return -1;
    }
    // A filter that matched nothing passes too.
    if (child.exitCode() == 0 && output.find("[  PASSED  ] 1 test") == std::string::npos) return 1;
    return child.exitCode();
}

bool Enter(std::string& why) {
    const char* sandbox = std::getenv(kSandboxVariable);
    if (!sandbox) {
        why = "not run in the sandbox (ZoneSandbox::RunInner runs it)";
        return false;
    }
    const fs::path root(sandbox);
    // An overlay needs its upper and work folders on the same file system, so both go below root.
    fs::create_directories(root / "upper");
    fs::create_directories(root / "work");
    const std::string options = "lowerdir=/etc,upperdir=" + (root / "upper").string() +
                                ",workdir=" + (root / "work").string();
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        why = std::string("cannot mount an overlay on /etc: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void LinkZone(const std::string& zone) {
    fs::create_symlink(kZones / zone, kMade);
    fs::rename(kMade, kZone);
}

void CopyZone(const std::string& zone) {
    fs::copy_file(kZones / zone, kMade);
    // The copy would otherwise carry the present time. It is set before the rename, so the file
    // never appears in place with another time.
    fs::last_write_time(kMade, fs::last_write_time(kZones / zone));
    fs::rename(kMade, kZone);
}

void WriteZoneOver(const std::string& zone) {
    // Writing follows a link: call this after CopyZone, or the data lands in the linked file under
    // /usr/share/zoneinfo, which the overlay does not cover.
    fs::copy_file(kZones / zone, kZone, fs::copy_options::overwrite_existing);
}

QString DateAt(const QString& pattern, long long instant) {
    return Date({"-d", "@" + QString::number(instant), "+" + pattern});
}

QString DateNow(const QString& pattern) { return Date({"+" + pattern}); }

}  // namespace ZoneSandbox
