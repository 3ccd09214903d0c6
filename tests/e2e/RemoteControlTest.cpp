// The whole program driven from outside, as a key binding and a panel script drive it: the
// later launches' commands with what they print and their exit status, and the same running
// copy on a private session bus.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DesktopBus.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

const QString kName = QStringLiteral("io.github.zolvane.Zolvane");

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class RemoteControl : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-remote");
        ASSERT_FALSE(dir_.empty()) << "no program folder";
        std::string error;
        bus_ = PrivateBus::Start(dir_, &error);
        if (!bus_) GTEST_SKIP() << error;
        client_ = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()),
                                                QStringLiteral("remote-client"));
        ASSERT_TRUE(client_.isConnected());
    }
    void TearDown() override {
        StopProcess(first_);
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-client"));
        bus_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // No display but Qt's offscreen one, no sound server: what is driven here is the countdown.
    std::vector<std::string> Environment() const {
        return {"QT_QPA_PLATFORM=offscreen",
                "DISPLAY=",
                "WAYLAND_DISPLAY=",
                "LANG=C",
                "LC_ALL=",
                "LC_MESSAGES=",
                "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                "PULSE_SERVER=unix:" + dir_ + "/no-server",
                bus_->Environment()};
    }
    // A launch that ends by itself: its exit status, its output and its errors.
    Outcome Run(const std::string& args) {
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        pid_t pid = SpawnProcess(
            {"sh", "-c", "exec \"$0\" " + args + " 2>\"$1\"", dir_ + "/bin/zolvane", err},
            Environment(), out);
        Outcome o;
        int status = 0;
        if (!WaitForExit(pid, 15, &status)) {
            StopProcess(pid);
            return o;
        }
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto read = [](const std::string& path) {
            std::ostringstream text;
            text << std::ifstream(path).rdbuf();
            return text.str();
        };
        o.out = read(out);
        o.err = read(err);
        return o;
    }
    // The first copy, up once it owns its name on the bus.
    void StartFirst() {
        bool up = false;
        QDBusServiceWatcher watcher(kName, client_, QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&up] { up = true; });
        first_ = SpawnProcess({dir_ + "/bin/zolvane"}, Environment());
        ASSERT_TRUE(QTest::qWaitFor([&] { return up; }, 10000)) << "the copy did not come up";
    }
    QVariantMap Countdown() {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kName, "/io/github/zolvane/Zolvane", "org.freedesktop.DBus.Properties", "GetAll");
        get << QStringLiteral("io.github.zolvane.Zolvane.Countdown");
        const QDBusReply<QVariantMap> reply = client_.call(get, QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QVariantMap();
    }
    static int Seconds(const std::string& hms) {
        return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
               std::stoi(hms.substr(6, 2));
    }

    std::string dir_;
    std::unique_ptr<PrivateBus> bus_;
    QDBusConnection client_{QString()};
    pid_t first_ = -1;
};

TEST_F(RemoteControl, CommandsReachTheRunningCopyAndNeverStartOne) {
    // Nobody runs: told so, and nothing is started.
    struct Alone {
        const char* args;
        int status;
        const char* out;
        const char* err;
    } alone[] = {
        {"--status", 3, "not running\n", ""},
        {"--status --json", 3, "{\"state\":\"not running\"}\n", ""},
        {"--pause", 1, "", "zolvane: Zolvane is not running.\n"},
        {"--resume", 1, "", "zolvane: Zolvane is not running.\n"},
        {"--stop", 1, "", "zolvane: Zolvane is not running.\n"},
    };
    for (const Alone& a : alone) {
        SCOPED_TRACE(a.args);
        const Outcome o = Run(a.args);
        EXPECT_EQ(o.status, a.status);
        EXPECT_EQ(o.out, a.out);
        EXPECT_EQ(o.err, a.err);
    }
    EXPECT_FALSE(client_.interface()->isServiceRegistered(kName).value());
    // No socket was left listening (without a display the meeting is named "none").
    EXPECT_FALSE(fs::exists(dir_ + "/runtime/zolvane/instance-none"));

    StartFirst();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(fs::exists(dir_ + "/runtime/zolvane/instance-none"));
    const std::regex idle("^idle [0-9]{2}:[0-9]{2}:[0-9]{2}\n$");
    EXPECT_TRUE(std::regex_match(Run("--status").out, idle));
    // A state × command walk; the countdown moves with real seconds, so times are matched.
    struct Step {
        const char* args;
        int status;
        const char* out;  // a pattern
        const char* err;
    } steps[] = {
        {"--pause", 1, "", "zolvane: No countdown is on.\n"},
        {"--start 00:10:30", 0, "", ""},
        {"--status", 0, "running 00:10:[0-3][0-9]\n", ""},
        {"--resume", 1, "", "zolvane: The countdown is not paused (it is running).\n"},
        {"--stop", 1, "", "zolvane: The countdown is not paused (it is running).\n"},
        {"--pause", 0, "", ""},
        {"--pause", 1, "", "zolvane: The countdown is paused already.\n"},
        {"--status --json", 0,
         "\\{\"seconds\":6[0-3][0-9],\"state\":\"paused\",\"time\":\"00:10:[0-3][0-9]\"\\}\n", ""},
        {"--resume", 0, "", ""},
        {"--status", 0, "running 00:10:[0-3][0-9]\n", ""},
        {"--pause", 0, "", ""},
        {"--stop", 0, "", ""},
        {"--status", 0, "idle 00:10:30\n", ""},
        {"--json", 2, "", "zolvane: --json goes with --status.\nTry zolvane --help for more.\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args);
        const Outcome o = Run(s.args);
        EXPECT_EQ(o.status, s.status);
        EXPECT_TRUE(std::regex_match(o.out, std::regex(s.out))) << o.out;
        EXPECT_EQ(o.err, s.err);
    }
    // The bus tells the same.
    const QVariantMap countdown = Countdown();
    EXPECT_EQ(countdown.value("State").toString(), "idle");
    EXPECT_EQ(countdown.value("Remaining").toUInt(), 630u);

    StopProcess(first_);
    EXPECT_EQ(Run("--status").status, 3);
}

}  // namespace
