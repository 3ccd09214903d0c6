// One running copy: the first claim listens, a later one hands its request over; a socket
// left by a copy that was killed is replaced; the meeting folder must be private; what
// comes over the socket is checked.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "app/SingleInstance.h"

namespace {

using CommandLine::Request;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Folder() const { return dir_.filePath("meet"); }
    // Serves this thread's events until `done` or a few seconds have passed; `done` is looked
    // at again after each event, so whatever makes it true must arrive as one.
    static void Spin(const std::function<bool()>& done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(5000);
        while (!done() && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Serves this thread's events until `work`, done on another thread, has its result.
    template <class T>
    static void Await(std::future<T>& work) {
        std::thread waker([&work] {
            work.wait();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
        Spin([&] { return work.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        waker.join();
    }
    // Serves this thread's events for `ms` milliseconds.
    static void Settle(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A later launch: claims from another thread while this one serves.
    std::future<SingleInstance::Outcome> Launch(const Request& request,
                                                SingleInstance::Limits limits = {}) {
        return std::async(std::launch::async, [this, request, limits] {
            SingleInstance later(Folder(), "key");
            later.SetLimits(limits);
            return later.Claim(request);
        });
    }
    // A process of another user's (nobody) that runs `work` and then waits to be killed;
    // `ready` is written once `work` is done. Needs root.
    static pid_t AsNobody(const std::function<void()>& work, int ready) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
        work();
        [[maybe_unused]] ssize_t n = write(ready, "r", 1);
        for (;;) pause();
    }
    static void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    static int OpenFds() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d)) ++n;
            closedir(d);
        }
        return n;
    }
    static sockaddr_un Address(const QByteArray& path) {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, path.constData(), size_t(path.size()));
        return a;
    }
    // A socket listening at `path`, or -1.
    static int Listen(const QByteArray& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = Address(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static int Connect(const QString& path, int flags = 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
        const sockaddr_un a = Address(QFile::encodeName(path));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static std::string ReadAll(int fd) {
        std::string out;
        char buffer[64];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
        return out;
    }

    QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandTheirRequestsToTheFirst) {
    SingleInstance first(Folder(), "key");
    ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
    std::vector<Request> received;
    first.Serve([&](const Request& r) { received.push_back(r); });
    struct stat info = {};
    ASSERT_EQ(stat(QFile::encodeName(Folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Request start;
    start.start = "00:00:20";
    for (const Request& r : {Request{}, start}) {
        auto later = Launch(r);
        Await(later);
        ASSERT_EQ(later.get(), SingleInstance::kHandedOver);
    }
    Spin([&] { return received.size() == 2; });
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], Request{});
    EXPECT_EQ(received[1], start);
}

TEST_F(SingleInstanceTest, CommandsGoOnlyToARunningCopyAndBringItsReplyBack) {
    Request pause;
    pause.command = Request::kPause;
    Request status;
    status.command = Request::kStatus;
    // Nobody runs: a command starts nothing, and leaves the place free for a real first.
    SingleInstance alone(Folder(), "key");
    EXPECT_EQ(alone.Claim(status), SingleInstance::kNotRunning);
    EXPECT_FALSE(QFileInfo::exists(alone.SocketPath()));

    SingleInstance first(Folder(), "key");
    ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
    int shown = 0;
    std::vector<Request::Command> commands;
    first.Serve([&](const Request&) { ++shown; },
                [&](const Request& r) {
                    commands.push_back(r.command);
                    return r.command == Request::kStatus
                               ? CommandLine::Reply{true, "paused 00:04:37"}
                               : CommandLine::Reply{false, "カウントダウンは動いていません。"};
                });
    for (const auto& [request, reply] :
         {std::pair{status, CommandLine::Reply{true, "paused 00:04:37"}},
          std::pair{pause, CommandLine::Reply{false, "カウントダウンは動いていません。"}}}) {
        // A structured binding is captured by a name of its own (clang takes no other).
        auto later = std::async(std::launch::async, [this, sent = request] {
            SingleInstance launch(Folder(), "key");
            const SingleInstance::Outcome outcome = launch.Claim(sent);
            return std::pair{outcome, launch.Reply()};
        });
        Await(later);
        const auto [outcome, got] = later.get();
        EXPECT_EQ(outcome, SingleInstance::kHandedOver);
        EXPECT_EQ(got, reply);
    }
    EXPECT_EQ(commands, (std::vector{Request::kStatus, Request::kPause}));
    EXPECT_EQ(shown, 0);
}

TEST_F(SingleInstanceTest, SocketOfAKilledCopyIsReplaced) {
    // What a copy killed while listening leaves: a socket file nobody listens on.
    QDir().mkpath(Folder());
    chmod(QFile::encodeName(Folder()).constData(), 0700);
    const QByteArray path = QFile::encodeName(SingleInstance(Folder(), "key").SocketPath());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = Address(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance next(Folder(), "key");
    EXPECT_EQ(next.Claim({}), SingleInstance::kFirst);
    next.Serve([](const Request&) {});
    auto later = Launch({});
    Await(later);
    EXPECT_EQ(later.get(), SingleInstance::kHandedOver);
}

TEST_F(SingleInstanceTest, OnlyAPrivateFolderOfOurOwnIsUsed) {
    // A folder open to others is closed before use.
    QDir().mkpath(Folder());
    chmod(QFile::encodeName(Folder()).constData(), 0777);
    {
        SingleInstance a(Folder(), "key");
        EXPECT_EQ(a.Claim({}), SingleInstance::kFirst);
        struct stat info = {};
        stat(QFile::encodeName(Folder()).constData(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // A symbolic link in its place, or a folder of someone else's, is not used.
    const QString link = dir_.filePath("link");
    ASSERT_EQ(symlink(QFile::encodeName(Folder()).constData(), QFile::encodeName(link).constData()),
              0);
    EXPECT_EQ(SingleInstance(link, "key").Claim({}), SingleInstance::kAlone);
    if (geteuid() == 0) {
        const QString theirs = dir_.filePath("theirs");
        QDir().mkpath(theirs);
        ASSERT_EQ(chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance(theirs, "key").Claim({}), SingleInstance::kAlone);
    }
}

TEST_F(SingleInstanceTest, JunkOverTheSocketIsRefused) {
    SingleInstance first(Folder(), "key");
    ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
    int handled = 0;
    first.Serve([&](const Request&) { ++handled; });
    struct Case {
        std::string sent;
        std::string answer;
    } cases[] = {
        {"start 99:00:00\n", "error\n"},
        {"rm -rf /\n", "error\n"},
        {"show rm -rf\n", "error\n"},
        {std::string(2000, 'x'), ""},  // no line at all: cut off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 20));
        const int fd = Connect(first.SocketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
        auto answer = std::async(std::launch::async, [fd] { return ReadAll(fd); });
        Await(answer);
        EXPECT_EQ(answer.get(), c.answer);
        close(fd);
    }
    Settle(100);  // anything queued would have run by now
    EXPECT_EQ(handled, 0);
}

TEST_F(SingleInstanceTest, ARetiringCopyMakesLaterLaunchesWaitAndStartAfresh) {
    auto first = std::make_unique<SingleInstance>(Folder(), "key");
    ASSERT_EQ(first->Claim({}), SingleInstance::kFirst);
    first->Serve([](const Request&) {});
    first->Retire();
    EXPECT_FALSE(QFileInfo::exists(first->SocketPath()));
    auto later = Launch({});
    // It waits while the first copy is still shutting down...
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    first.reset();
    // ...and runs as the first once that has ended.
    EXPECT_EQ(later.get(), SingleInstance::kFirst);
}

// One display, one name; another display, another name.
TEST(SingleInstanceKey, OneDisplayOneName) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* key;
    } cases[] = {
        {":0", "", "_0"},
        {":0.0", "", "_0"},
        {"unix:0", "", "_0"},
        {"unix/:0.1", "", "_0"},
        {":1", "", "_1"},
        {"localhost:10.0", "", "localhost_10"},
        {"tcp/box:2", "", "box_2"},
        {":0", "wayland-0", "_0"},  // X11, XWayland too, goes by the X display
        {"", "wayland-0", "wl-wayland-0"},
        {"", "/run/user/1000/wayland-0", "wl-wayland-0"},
        {"", "wayland-1", "wl-wayland-1"},
        {"", "", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleInstance::DisplayKey(c.display, c.wayland, "/run/user/1000"), c.key)
            << c.display << " " << c.wayland;
    // A Wayland socket elsewhere is another display.
    EXPECT_NE(SingleInstance::DisplayKey("", "/tmp/wayland-0", "/run/user/1000"), "wl-wayland-0");
    EXPECT_LE(SingleInstance::DisplayKey(QString(300, 'x') + ":0", "", "").size(), 48);
}

// Another user's socket or lock in our folder (it was open to others at some moment):
// nothing is sent to that user's listener, the lock does not hold us, and the launch runs
// as the first copy and serves the next.
TEST_F(SingleInstanceTest, AnotherUsersSocketOrLockIsNotTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    enum Plant { kListener, kListenerOnOurFile, kHeldLock, kLinkedLock, kFifoLock };
    for (const Plant plant : {kListener, kListenerOnOurFile, kHeldLock, kLinkedLock, kFifoLock}) {
        SCOPED_TRACE(int(plant));
        QDir(Folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Folder()));
        ASSERT_EQ(chmod(QFile::encodeName(Folder()).constData(), 0777), 0);
        ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        SingleInstance probe(Folder(), "key");
        const QByteArray socketPath = QFile::encodeName(probe.SocketPath());
        const QByteArray lockPath = socketPath + ".lock";
        int ready[2], heard[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe2(heard, O_NONBLOCK), 0);
        const pid_t attacker = AsNobody(
            [&] {
                if (plant == kListener || plant == kListenerOnOurFile) {
                    const int fd = Listen(socketPath);
                    if (fd < 0) _exit(2);
                    [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
                    // Takes whatever comes, answers as the running copy would.
                    for (;;) {
                        const int c = accept(fd, nullptr, nullptr);
                        char b[256];
                        const ssize_t got = read(c, b, sizeof b);
                        if (got > 0) n = write(heard[1], b, size_t(got));
                        n = write(c, "ok\n", 3);
                        close(c);
                    }
                }
                if (plant == kHeldLock) {
                    const int fd = open(lockPath.constData(), O_RDWR | O_CREAT, 0644);
                    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
                }
                if (plant == kLinkedLock && symlink("/etc/hostname", lockPath.constData()) != 0)
                    _exit(2);
                if (plant == kFifoLock && mkfifo(lockPath.constData(), 0666) != 0) _exit(2);
            },
            ready[1]);
        char r;
        ASSERT_EQ(read(ready[0], &r, 1), 1) << "the other user could not plant";
        if (plant == kListenerOnOurFile) {
            ASSERT_EQ(lchown(socketPath.constData(), 0, 0), 0);
        }

        SingleInstance first(Folder(), "key");
        SingleInstance::Limits limits;
        limits.lockWaitMs = 2000;
        first.SetLimits(limits);
        EXPECT_EQ(first.Claim({}), SingleInstance::kFirst);
        EXPECT_FALSE(first.Notice().isEmpty());
        char b[64];
        EXPECT_EQ(read(heard[0], b, sizeof b), -1) << "the other user's listener heard us";
        struct stat info = {};
        ASSERT_EQ(lstat(lockPath.constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        std::vector<Request> received;
        first.Serve([&](const Request& request) { received.push_back(request); });
        auto later = Launch({}, limits);
        Await(later);
        EXPECT_EQ(later.get(), SingleInstance::kHandedOver);
        Spin([&] { return received.size() == 1; });
        EXPECT_EQ(received.size(), 1u);
        Kill(attacker);
        for (int fd : {ready[0], ready[1], heard[0], heard[1]}) close(fd);
    }
}

// A folder of another user's is not used; the copies meet in the fallback instead, and the
// user is told.
TEST_F(SingleInstanceTest, AnotherUsersFolderMovesTheMeeting) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
    ASSERT_TRUE(QDir().mkpath(Folder()));
    ASSERT_EQ(chown(QFile::encodeName(Folder()).constData(), 65534, 65534), 0);
    const QString fallback = dir_.filePath("cache/zolvane");
    SingleInstance first(Folder(), "key", fallback);
    ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
    EXPECT_EQ(first.Folder(), fallback);
    EXPECT_TRUE(first.Notice().contains(Folder())) << first.Notice().toStdString();
    EXPECT_TRUE(first.Notice().contains("65534"));
    first.Serve([](const Request&) {});
    auto later = std::async(std::launch::async, [&] {
        SingleInstance again(Folder(), "key", fallback);
        return again.Claim({});
    });
    Await(later);
    EXPECT_EQ(later.get(), SingleInstance::kHandedOver);
}

// No wait of a launch is without a limit: not for the lock of a copy that does not finish
// ending (an error box open at exit), not in connect() to a copy that takes no connection
// (stopped, its queue full), not for the answer of one that never answers.
TEST_F(SingleInstanceTest, EveryWaitIsBounded) {
    SingleInstance::Limits quick;
    quick.lockWaitMs = quick.connectWaitMs = quick.answerWaitMs = 300;
    {
        SingleInstance ending(Folder(), "key");
        ASSERT_EQ(ending.Claim({}), SingleInstance::kFirst);
        ending.Retire();  // keeps the lock until it is gone
        // Told in the language asked for.
        for (const auto& [language, words] :
             {std::pair{CommandLine::Language::kJapanese, "1 秒待っても終わりません"},
              std::pair{CommandLine::Language::kEnglish,
                        "did not finish ending within 1 seconds"}}) {
            SingleInstance later(Folder(), "key");
            later.SetLimits(quick);
            EXPECT_EQ(later.Claim({}, language), SingleInstance::kBusy);
            EXPECT_TRUE(later.Notice().contains(QString::fromUtf8(words)))
                << later.Notice().toStdString();
        }
    }
    {
        // Claimed but never serving: connections queue up unanswered until the queue is full.
        SingleInstance stopped(Folder(), "key");
        ASSERT_EQ(stopped.Claim({}), SingleInstance::kFirst);
        SingleInstance silent(Folder(), "key");
        silent.SetLimits(quick);
        EXPECT_EQ(silent.Claim({}, CommandLine::Language::kJapanese), SingleInstance::kNoAnswer);
        EXPECT_TRUE(silent.Notice().contains("応答")) << silent.Notice().toStdString();
        std::vector<int> queued;
        for (int i = 0; i < 64; ++i) {
            const int fd = Connect(stopped.SocketPath(), SOCK_NONBLOCK);
            if (fd < 0) break;
            queued.push_back(fd);
        }
        ASSERT_LT(queued.size(), 64u) << "the queue never filled";
        auto blocked = std::async(std::launch::async, [&] {
            SingleInstance later(Folder(), "key");
            later.SetLimits(quick);
            return std::make_pair(later.Claim({}, CommandLine::Language::kJapanese),
                                  later.Notice());
        });
        const bool ended = blocked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        for (int fd : queued) close(fd);  // frees a launch that hangs, so that the test ends
        ASSERT_TRUE(ended) << "the launch waited in connect() without a limit";
        const auto [outcome, notice] = blocked.get();
        EXPECT_EQ(outcome, SingleInstance::kNoAnswer);
        EXPECT_TRUE(notice.contains("接続")) << notice.toStdString();
    }
}

// Many launches that connect and say nothing hold only a few of the running copy's
// descriptors, and a launch that speaks is still served at once.
TEST_F(SingleInstanceTest, IdleConnectionsAreCapped) {
    SingleInstance first(Folder(), "key");
    ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
    const SingleInstance::Limits limits;
    int handled = 0;
    first.Serve([&](const Request&) { ++handled; });
    const int before = OpenFds();
    constexpr int kIdle = 100;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = Connect(first.SocketPath());
        if (fd < 0) break;  // the queue is full until the copy takes them
        idle.push_back(fd);
        QCoreApplication::processEvents();
    }
    Spin([&] { return OpenFds() <= before + int(idle.size()) + limits.maxConnections; });
    EXPECT_LE(OpenFds(), before + int(idle.size()) + limits.maxConnections);
    EXPECT_GT(idle.size(), size_t(limits.maxConnections));
    auto later = Launch({});
    Await(later);
    EXPECT_EQ(later.get(), SingleInstance::kHandedOver);
    Spin([&] { return handled == 1; });
    EXPECT_EQ(handled, 1);
    for (int fd : idle) close(fd);
}

// The desktop's tokens go with the request; a running copy of the previous version, which
// refuses a line it does not know, still takes the request, without them.
TEST_F(SingleInstanceTest, TokensTravelWithTheRequest) {
    Request shown;
    shown.activationToken = "wayland token/+1";
    shown.startupId = "launcher-42 host_TIME4711";
    Request started = shown;
    started.start = "00:01:00";
    {
        SingleInstance first(Folder(), "key");
        ASSERT_EQ(first.Claim({}), SingleInstance::kFirst);
        std::vector<Request> received;
        first.Serve([&](const Request& r) { received.push_back(r); });
        for (const Request& r : {shown, started}) {
            auto later = Launch(r);
            Await(later);
            ASSERT_EQ(later.get(), SingleInstance::kHandedOver);
        }
        Spin([&] { return received.size() == 2; });
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], shown);
        EXPECT_EQ(received[1], started);
    }
    // The previous version's copy: "show" or "start hh:mm:ss" alone, else "error".
    const QByteArray path = QFile::encodeName(SingleInstance(Folder(), "key").SocketPath());
    const int listener = Listen(path);
    ASSERT_GE(listener, 0);
    auto old = std::async(std::launch::async, [listener] {
        std::vector<std::string> lines;
        for (;;) {
            const int c = accept(listener, nullptr, nullptr);
            char b[300];
            const ssize_t n = read(c, b, sizeof b);
            const std::string line(b, size_t(std::max<ssize_t>(n, 0)));
            lines.push_back(line);
            const bool known =
                line == "show\n" || (line.rfind("start ", 0) == 0 && line.size() == 15);
            [[maybe_unused]] ssize_t w = write(c, known ? "ok\n" : "error\n", known ? 3 : 6);
            close(c);
            if (known) return lines;
        }
    });
    auto later = Launch(shown);
    Await(later);
    EXPECT_EQ(later.get(), SingleInstance::kHandedOver);
    ASSERT_EQ(old.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const std::vector<std::string> lines = old.get();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("startup="), std::string::npos);
    EXPECT_EQ(lines[1], "show\n");
    close(listener);
}

// A copy that closes a launch's connection unanswered is ending: the launch tries again, and
// runs as the first once that copy has gone; one that keeps closing does not hold it for good.
TEST_F(SingleInstanceTest, ConnectionClosedUnansweredIsTriedAgain) {
    QDir().mkpath(Folder());
    chmod(QFile::encodeName(Folder()).constData(), 0700);
    const QByteArray path = QFile::encodeName(SingleInstance(Folder(), "key").SocketPath());
    const struct {
        const char* what;
        bool goesAway;  // stops listening with the first connection it closes
        SingleInstance::Outcome outcome;
    } cases[] = {
        {"an ending copy", true, SingleInstance::kFirst},
        {"a copy that closes every connection", false, SingleInstance::kNoAnswer},
    };
    for (const auto& c : cases) {
        unlink(path.constData());  // what the case before may have left
        int listener = Listen(path);
        ASSERT_GE(listener, 0) << c.what;
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        // Reads each request and closes its connection without a word.
        auto closer = std::async(std::launch::async, [&listener, &c, stop] {
            int closed = 0;
            for (;;) {
                pollfd wait[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
                if (poll(wait, 2, 10000) <= 0 || wait[1].revents) return closed;
                const int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) return closed;
                pollfd line = {fd, POLLIN, 0};
                char b[300];
                if (poll(&line, 1, 5000) == 1) [[maybe_unused]]
                    ssize_t n = read(fd, b, sizeof b);
                if (c.goesAway) {
                    close(listener);  // before the connection: the retry finds nobody
                    listener = -1;
                }
                close(fd);
                ++closed;
                if (c.goesAway) return closed;
            }
        });
        SingleInstance later(Folder(), "key");
        EXPECT_EQ(later.Claim({}), c.outcome) << c.what;
        [[maybe_unused]] ssize_t w = write(stop[1], "s", 1);
        const int closed = closer.get();
        EXPECT_EQ(closed > 1, !c.goesAway) << c.what << ": " << closed << " connections";
        EXPECT_GE(closed, 1) << c.what;
        if (listener >= 0) close(listener);
        close(stop[0]);
        close(stop[1]);
    }
}

// Two first launches at the same instant: one becomes the running copy, the other hands its
// request to it, never both running (the lock orders them) and never neither.
TEST_F(SingleInstanceTest, TwoFirstLaunchesAtTheSameInstant) {
    for (int round = 0; round < 100; ++round) {
        SingleInstance a(Folder(), "key"), b(Folder(), "key");
        SingleInstance* both[2] = {&a, &b};
        std::latch go(2);
        std::promise<int> firstDone;  // the launch that came back first
        std::atomic_flag told;
        auto claim = [&](int i) {
            go.arrive_and_wait();
            const SingleInstance::Outcome outcome = both[i]->Claim({});
            if (!told.test_and_set()) firstDone.set_value(i);
            return outcome;
        };
        std::future<SingleInstance::Outcome> claims[2] = {std::async(std::launch::async, claim, 0),
                                                          std::async(std::launch::async, claim, 1)};
        auto winner = firstDone.get_future();
        ASSERT_EQ(winner.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const int w = winner.get();
        // The other waits for an answer, which only a copy that serves gives.
        ASSERT_EQ(claims[w].get(), SingleInstance::kFirst) << "round " << round;
        int handled = 0;
        both[w]->Serve([&](const Request&) { ++handled; });
        Await(claims[1 - w]);
        EXPECT_EQ(claims[1 - w].get(), SingleInstance::kHandedOver) << "round " << round;
        Spin([&] { return handled == 1; });
        EXPECT_EQ(handled, 1) << "round " << round;
    }
}

}  // namespace
