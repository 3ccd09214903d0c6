// The whole program driven from outside, as a key binding and a panel script drive it: the
// later launches' commands with what they print and their exit status, and the same running
// copy on a private session bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DesktopBus.h"
#include "tests/support/Locales.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

// Drives the built binary through short-lived launches and checks exit status, standard output and
// errors against tables. The fixture gives each test its own home folder and its own session bus,
// and Run turns one launch into an Outcome. The first test needs a long-lived copy from
// StartFirst, whose state carries over from one command to the next, so its table order matters.
// The second test starts no real copy: it puts obstacles or a fake listener at the meeting place
// and compares the messages in two languages. Both rest on Environment, whose empty DISPLAY fixes
// the socket's name.
const QString kName = QStringLiteral("io.github.zolvane.Zolvane");

// What one launch left behind. The status stays -1 when the launch had to be stopped or was ended
// by a signal, which matches none of the expected values.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class RemoteControl : public testing::Test {
protected:
    // The folder comes first because the bus is started with it. A bus that cannot start skips the
    // test, while a missing folder or a refused connection fails it.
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
    // Also runs after a SetUp that skipped or failed, so the bus may be null and the folder name
    // empty here. The client connection is dropped before the bus it talks to goes away, and the
    // folder is removed last because the copy and the bus use it.
    void TearDown() override {
        StopProcess(first_);
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-client"));
        bus_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // No display but Qt's offscreen one, no sound server: what is driven here is the countdown.
    std::vector<std::string> Environment() const {
        // LC_ALL and LC_MESSAGES are emptied so that LANG alone decides the language; the language
        // test then only has to add another LANG. The sound server address points to a socket
        // inside the test's own folder, which keeps the program off the desktop's real server.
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
    // Runs `args` with `extra` put over the environment.
    Outcome Run(const std::string& args, const std::vector<std::string>& extra) {
        // Handed over through the member because the one-argument Run builds the environment. It
        // is cleared afterwards so that a later plain Run does not inherit these settings.
        extra_ = extra;
        Outcome o = Run(args);
        extra_.clear();
        return o;
    }
    // A launch that ends by itself: its exit status, its output and its errors.
    Outcome Run(const std::string& args) {
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        std::vector<std::string> env = Environment();
        env.insert(env.end(), extra_.begin(), extra_.end());
        // The shell sees the program's path as $0 and the error file as $1, so neither needs
        // quoting. The arguments are pasted into the script and split by the shell: "--status
        // --json" arrives as two. With exec the program takes the shell's place, so the pid waited
        // for, and stopped if need be, is the program's own.
        pid_t pid = SpawnProcess(
            {"sh", "-c", "exec \"$0\" " + args + " 2>\"$1\"", dir_ + "/bin/zolvane", err}, env,
            out);
        Outcome o;
        int status = 0;
        // Fifteen seconds leaves room for a launch that itself waits 3 seconds for a stopped copy.
        // Past that the Outcome goes back untouched, with status -1 and empty texts.
        if (!WaitForExit(pid, 15, &status)) {
            StopProcess(pid);
            return o;
        }
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A file that is missing or empty gives an empty string, so a launch that printed nothing
        // needs no special case.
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
        // The watcher is set up before the copy is spawned; the other way round, a quick start
        // could register the name unseen. The signal arrives through the event loop, which
        // qWaitFor keeps running while it waits.
        bool up = false;
        QDBusServiceWatcher watcher(kName, client_, QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&up] { up = true; });
        first_ = SpawnProcess({dir_ + "/bin/zolvane"}, Environment());
        ASSERT_TRUE(QTest::qWaitFor([&] { return up; }, 10000)) << "the copy did not come up";
    }
    // Asks for all properties of the countdown interface in one blocking call. An error or no
    // answer within 5 seconds gives an empty map, whose values then read as "" and 0 and fail the
    // comparisons.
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
    // Set only for the length of a two-argument Run; empty otherwise.
    std::vector<std::string> extra_;
    std::unique_ptr<PrivateBus> bus_;
    // Has no default constructor, so it begins as an unconnected placeholder until SetUp assigns
    // the real connection.
    QDBusConnection client_{QString()};
    // Stays -1 in a test that never calls StartFirst.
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
    // Asked on the bus as well, since a copy started in the background would not show in the
    // launch's own output or status.
    EXPECT_FALSE(client_.interface()->isServiceRegistered(kName).value());
    // No socket was left listening (without a display the meeting is named "none").
    EXPECT_FALSE(fs::exists(dir_ + "/runtime/zolvane/instance-none"));

    StartFirst();
    // A fatal assertion inside StartFirst leaves only that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    // The same path that had to be absent above must exist now, which shows that the earlier check
    // looked in the right place.
    EXPECT_TRUE(fs::exists(dir_ + "/runtime/zolvane/instance-none"));
    // Only the shape is checked, because the test has not set a time yet.
    const std::regex idle("^idle [0-9]{2}:[0-9]{2}:[0-9]{2}\n$");
    EXPECT_TRUE(std::regex_match(Run("--status").out, idle));
    // A state × command walk; the countdown moves with real seconds, so times are matched.
    struct Step {
        // Each row depends on the state the rows before it left: stopping is refused while running
        // and works once paused. The patterns accept 00:10:39 down to 00:10:00, so after a start
        // at 00:10:30 the walk has about 30 seconds before a slow machine fails it. The JSON
        // seconds follow the same range, 600 to 639.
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
        // The whole output has to match, so an empty pattern means that nothing was printed.
        EXPECT_TRUE(std::regex_match(o.out, std::regex(s.out))) << o.out;
        EXPECT_EQ(o.err, s.err);
    }
    // The bus tells the same.
    const QVariantMap countdown = Countdown();
    EXPECT_EQ(countdown.value("State").toString(), "idle");
    // Stopping put the full time back: 10 * 60 + 30 = 630 seconds.
    EXPECT_EQ(countdown.value("Remaining").toUInt(), 630u);

    StopProcess(first_);
    EXPECT_EQ(Run("--status").status, 3);
}

// A socket listening at `path` with room for `backlog` waiting launches, or -1.
int Listen(const std::string& path, int backlog) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // copy() writes no terminating zero. The struct was zeroed and its last byte is left alone, so
    // the path ends properly; a longer one would be cut short.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search begins again at the front after each replacement, so `to` must not contain `from`
    // and `from` must not be empty, or the loop would never end.
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

// What a launch prints on its way to the running copy, before any window, in the locale's
// language: a meeting folder or file that is not ours, a copy that takes no connection or
// refuses the request. The Japanese texts are the program's own; English goes for C.
TEST_F(RemoteControl, TheLaunchSpeaksTheLocalesLanguage) {
    const std::string locales = dir_ + "/locales";
    const bool installed = MakeJapaneseLocale(locales);  // the choice holds either way
    const std::string folder = dir_ + "/runtime/zolvane";
    const std::string socketPath = folder + "/instance-none";
    const std::string cache = dir_ + "/cache";
    // What stands at the meeting place before the launch: a wrong kind of file for the folder,
    // socket or lock, a folder with another owner, or a listener that does not behave like a
    // running copy.
    enum Setup {
        kFileForFolder,
        kFileForFolderNoFallback,
        kOthersFolder,
        kFileForSocket,
        kLinkForLock,
        kRefusingCopy,
        kStoppedCopy
    };
    struct Case {
        Setup setup;
        int status;
        const char* japanese;  // {F} the meeting folder, {C} the cache folder
        const char* english;
    } cases[] = {
        {kFileForFolder, 1,
         "zolvane: {F} はフォルダではないので使いません。\n"
         "zolvane: 代わりに {C}/zolvane で待ち合わせます。\n"
         "zolvane: Zolvane は起動していません。\n",
         "zolvane: {F} is not a folder; it is not used.\n"
         "zolvane: Using {C}/zolvane instead.\n"
         "zolvane: Zolvane is not running.\n"},
        {kFileForFolderNoFallback, 1,
         "zolvane: {F} はフォルダではないので使いません。\n"
         "zolvane: 起動中のコピーへの受け渡しをせずに起動します。\n"
         "zolvane: Zolvane は起動していません。\n",
         "zolvane: {F} is not a folder; it is not used.\n"
         "zolvane: Starting without handing over to a running copy.\n"
         "zolvane: Zolvane is not running.\n"},
        {kOthersFolder, 1,
         "zolvane: {F} は別のユーザー (uid 65534) のものなので使いません。\n"
         "zolvane: 代わりに {C}/zolvane で待ち合わせます。\n"
         "zolvane: Zolvane は起動していません。\n",
         "zolvane: {F} belongs to another user (uid 65534); it is not used.\n"
         "zolvane: Using {C}/zolvane instead.\n"
         "zolvane: Zolvane is not running.\n"},
        {kFileForSocket, 1,
         "zolvane: {F}/instance-none は自分のソケットではないので取り除きました。\n"
         "zolvane: Zolvane は起動していません。\n",
         "zolvane: {F}/instance-none was not our own socket; it was removed.\n"
         "zolvane: Zolvane is not running.\n"},
        {kLinkForLock, 1,
         "zolvane: {F}/instance-none.lock は自分のロックファイルではないので取り除きました。\n"
         "zolvane: Zolvane は起動していません。\n",
         "zolvane: {F}/instance-none.lock was not our own lock file; it was removed.\n"
         "zolvane: Zolvane is not running.\n"},
        {kRefusingCopy, 1, "zolvane: 起動中の Zolvane が応答しません。\n",
         "zolvane: The running Zolvane does not answer.\n"},
        {kStoppedCopy, 1, "zolvane: 起動中の Zolvane が 3 秒待っても接続を受け付けません。\n",
         "zolvane: The running Zolvane did not take the connection within 3 seconds.\n"},
    };
    for (const Case& c : cases) {
        if (c.setup == kOthersFolder && geteuid() != 0) continue;  // needs root to chown
        for (const bool japanese : {false, true}) {
            SCOPED_TRACE(std::to_string(c.setup) + (japanese ? " ja_JP.UTF-8" : " C"));
            std::error_code ec;
            // Clears whatever the previous round left, be it a folder or a plain file in its
            // place. The cache goes too, since the launch may have met there instead.
            fs::remove_all(folder, ec);
            fs::remove_all(cache, ec);
            std::vector<std::string> env = {japanese ? "LANG=ja_JP.UTF-8" : "LANG=C",
                                            "LOCPATH=" + locales, "XDG_CACHE_HOME=" + cache,
                                            "XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID="};
            int listener = -1;
            std::vector<int> queued;
            std::thread refuser;
            switch (c.setup) {
                case kFileForFolderNoFallback:
                    // These come after the cache folder set above and blank it. With HOME empty as
                    // well, the launch has nowhere to fall back to; the obstacle itself is the
                    // same plain file as in the next case.
                    env.insert(env.end(), {"XDG_CACHE_HOME=", "HOME="});
                    [[fallthrough]];
                case kFileForFolder:
                    std::ofstream(folder) << "x";
                    break;
                case kOthersFolder:
                    fs::create_directory(folder);
                    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                    break;
                case kFileForSocket:
                    fs::create_directory(folder);
                    std::ofstream(socketPath) << "x";
                    break;
                case kLinkForLock:
                    fs::create_directory(folder);
                    // The link's target does not exist, so the lock's name is taken by something
                    // that is no lock file.
                    fs::create_symlink(dir_ + "/nowhere", socketPath + ".lock");
                    break;
                case kRefusingCopy:
                case kStoppedCopy:
                    fs::create_directory(folder);
                    listener = Listen(socketPath, 0);
                    // Checked before the thread is started: leaving the test with a joinable
                    // std::thread would terminate the whole test program.
                    ASSERT_GE(listener, 0);
                    break;
            }
            if (c.setup == kRefusingCopy) {
                // Takes the one launch it is waiting for and refuses what it asks.
                refuser = std::thread([listener] {
                    pollfd wait = {listener, POLLIN, 0};
                    // The time limit lets the thread end, and the join below return, even if the
                    // launch never connects.
                    if (poll(&wait, 1, 15000) != 1) return;
                    const int fd = accept(listener, nullptr, nullptr);
                    char line[256];
                    // The request is taken in before the answer goes out, but its content does not
                    // matter: any request is refused.
                    [[maybe_unused]] ssize_t n = read(fd, line, sizeof line);
                    n = write(fd, "error\n", 6);
                    close(fd);
                });
            }
            if (c.setup == kStoppedCopy) {
                // Never accepts: its queue fills up and a launch's connect() waits.
                for (int i = 0; i < 64; ++i) {
                    // Non-blocking, so that a full queue makes this connect() fail at once, which
                    // ends the loop, instead of hanging the test. The count of 64 is only an upper
                    // bound.
                    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    sockaddr_un a = {};
                    a.sun_family = AF_UNIX;
                    socketPath.copy(a.sun_path, sizeof a.sun_path - 1);
                    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                        close(fd);
                        break;
                    }
                    queued.push_back(fd);
                }
            }
            // A pause needs a running copy and never starts one, so each case ends by itself with
            // a message and status 1.
            const Outcome o = Run("--pause", env);
            // Joined before the listener is closed, because the thread still uses that descriptor.
            if (refuser.joinable()) refuser.join();
            for (int fd : queued) close(fd);
            if (listener >= 0) close(listener);
            // Closing a listener leaves its socket file on disk. Where the folder is a plain file
            // the removal fails, and the error code keeps that from throwing.
            fs::remove(socketPath, ec);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.out, "");
            // With {F} filled in, "{F}/instance-none" becomes the very path in socketPath, and
            // "{C}/zolvane" the fallback folder inside this test's cache.
            EXPECT_EQ(o.err, Replace(Replace(japanese ? c.japanese : c.english, "{F}", folder),
                                     "{C}", cache));
        }
    }
    // Only a note, not a failure: the Japanese texts were compared above in either case.
    if (!installed) std::cout << "(no Japanese locale could be made; LANG named it all the same)\n";
}

}  // namespace
