// One running copy: the first claim listens, a later one hands its request over; a socket
// left by a copy that was killed is replaced; the meeting folder must be private; what
// comes over the socket is checked.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <future>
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
    std::future<SingleInstance::Outcome> Launch(const Request& request) {
        return std::async(std::launch::async, [this, request] {
            SingleInstance later(Folder(), "key");
            return later.Claim(request);
        });
    }
    static int Connect(const QString& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        memcpy(a.sun_path, p.constData(), size_t(p.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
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

TEST_F(SingleInstanceTest, SocketOfAKilledCopyIsReplaced) {
    // What a copy killed while listening leaves: a socket file nobody listens on.
    QDir().mkpath(Folder());
    chmod(QFile::encodeName(Folder()).constData(), 0700);
    const QByteArray path = QFile::encodeName(SingleInstance(Folder(), "key").SocketPath());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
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
        {std::string(1000, 'x'), ""},  // no line at all: cut off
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

}  // namespace
