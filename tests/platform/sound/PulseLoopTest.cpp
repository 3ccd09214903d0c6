// The sound-server connection against a server that takes the connection and never speaks:
// each attempt ends at its own bound, not at the caller's, and the loop tries again. And the
// loop itself: what another thread asks of it while its thread sleeps.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PulseLoop.h"

namespace {

// A unix socket that listens and accepts but never reads or writes, as a hung server's.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SilentServer() {
        for (int fd : taken_) close(fd);
        if (fd_ >= 0) close(fd_);
    }
    bool Listening() const { return fd_ >= 0; }
    // Waits up to 'ms' for the next connection and keeps it open, unanswered.
    bool Take(int ms) {
        pollfd wait = {fd_, POLLIN, 0};
        if (poll(&wait, 1, ms) != 1) return false;
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        taken_.push_back(fd);
        return true;
    }

private:
    int fd_ = -1;
    std::vector<int> taken_;
};

TEST(PulseLoop, AttemptAtAServerThatNeverSpeaksEndsAndIsTriedAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("native").toStdString();
    SilentServer server(path);
    ASSERT_TRUE(server.Listening());
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    {
        TPulseLoop loop("zolvane-test", "test-sound");
        ASSERT_TRUE(loop.Usable());
        // The server is waited on with the loop's lock let go, so that the loop runs.
        auto attempt = [&](const char* which) {
            ASSERT_TRUE(server.Take(5000)) << "no " << which << " attempt";
            TPulseLoop::TLock lock(loop);
            // The caller would wait far longer: the attempt's own bound ends it, and says why.
            EXPECT_FALSE(loop.WaitReady(30 * PA_USEC_PER_SEC)) << which;
            EXPECT_FALSE(loop.Ready());
            EXPECT_EQ(loop.LastError(), "pa_context_connect: no answer from the server");
        };
        {
            TPulseLoop::TLock lock(loop);
            loop.SetAttemptTimeout(200 * PA_USEC_PER_MSEC);
            loop.Connect();
        }
        attempt("first");
        // The connection is still wanted: another attempt comes by itself, and ends the same.
        attempt("second");
        TPulseLoop::TLock lock(loop);
        loop.Disconnect();
    }
    unsetenv("PULSE_SERVER");
}

// What a callback saw of the loop when it ran.
struct Seen {
    explicit Seen(TPulseLoop* l) : loop(l) {}
    TPulseLoop* loop;
    int runs = 0;
    std::thread::id thread;
    bool inLoopThread = false;
    void Record() {
        ++runs;
        thread = std::this_thread::get_id();
        inLoopThread = loop->InLoopThread();
        loop->Signal();
    }
};

void OnTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<Seen*>(userdata)->Record();
}

void OnReadable(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
    char byte;
    if (read(fd, &byte, 1) != 1) return;
    static_cast<Seen*>(userdata)->Record();
}

// The loop's thread sleeps until the server or a timer wakes it; what another thread adds or
// takes away meanwhile must still wake it when it changes what it waits for.
TEST(PulseLoop, WhatAnotherThreadAsksReachesTheSleepingLoop) {
    TPulseLoop loop("zolvane-test", "test-loop");
    ASSERT_TRUE(loop.Usable());
    pa_mainloop_api* api = loop.Api();
    const std::thread::id me = std::this_thread::get_id();
    constexpr pa_usec_t kBound = 5 * PA_USEC_PER_SEC;

    // A timer due before the one the loop sleeps towards. The loop's thread holds the lock
    // except while it sleeps: once a callback of its has run, it sleeps towards the late one.
    Seen late(&loop), first(&loop), soon(&loop);
    pa_time_event* lateTimer = nullptr;
    pa_time_event* firstTimer = nullptr;
    pa_time_event* soonTimer = nullptr;
    {
        TPulseLoop::TLock lock(loop);
        lateTimer = loop.After(60 * PA_USEC_PER_SEC, &OnTime, &late);
        firstTimer = loop.After(PA_USEC_PER_MSEC, &OnTime, &first);
        ASSERT_TRUE(loop.WaitFor(kBound, [&] { return first.runs > 0; }));
        soonTimer = loop.After(20 * PA_USEC_PER_MSEC, &OnTime, &soon);
        EXPECT_TRUE(loop.WaitFor(kBound, [&] { return soon.runs > 0; })) << "earlier timer";
        EXPECT_EQ(late.runs, 0);
        EXPECT_NE(soon.thread, me);
        EXPECT_TRUE(soon.inLoopThread);
        loop.Cancel(lateTimer);
        loop.Cancel(firstTimer);
        loop.Cancel(soonTimer);
    }

    // A watch on a descriptor the loop did not sleep on.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Seen readable(&loop);
    pa_io_event* watch = nullptr;
    {
        TPulseLoop::TLock lock(loop);
        watch = api->io_new(api, pipeFds[0], PA_IO_EVENT_INPUT, &OnReadable, &readable);
    }
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    {
        TPulseLoop::TLock lock(loop);
        EXPECT_TRUE(loop.WaitFor(kBound, [&] { return readable.runs > 0; })) << "new watch";
        EXPECT_NE(readable.thread, me);
        EXPECT_TRUE(readable.inLoopThread);
        api->io_free(watch);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);

    // A watch freed and its socket closed while the loop sleeps on it: the loop lets go of the
    // socket, so that the other end sees it closed (a server sees its client go).
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Seen served(&loop);
    {
        TPulseLoop::TLock lock(loop);
        watch = api->io_new(api, pair[0], PA_IO_EVENT_INPUT, &OnReadable, &served);
    }
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    {
        TPulseLoop::TLock lock(loop);
        // Once it has served the byte, the loop sleeps on the socket again.
        ASSERT_TRUE(loop.WaitFor(kBound, [&] { return served.runs > 0; }));
    }
    {
        TPulseLoop::TLock lock(loop);
        api->io_free(watch);
        close(pair[0]);
    }
    pollfd peer{pair[1], POLLIN, 0};
    EXPECT_EQ(poll(&peer, 1, 5000), 1) << "the closed socket is still held open";
    char byte;
    EXPECT_EQ(read(pair[1], &byte, 1), 0);
    close(pair[1]);
}

// What a thread enables for the loop (the client library's deferred sending) runs on that
// thread when it lets go of its outermost lock, as the loop: with the lock held, where waiting
// is refused, before the lock is let go.
TEST(PulseLoop, DeferredWorkRunsOnTheThreadThatLetsGoOfTheLock) {
    TPulseLoop loop("zolvane-test", "test-loop");
    ASSERT_TRUE(loop.Usable());
    pa_mainloop_api* api = loop.Api();
    struct Deferred : Seen {
        using Seen::Seen;
        int waitLooks = 0;
        bool waited = true;
    } deferred(&loop);
    auto run = [](pa_mainloop_api* api, pa_defer_event* e, void* userdata) {
        auto* d = static_cast<Deferred*>(userdata);
        api->defer_enable(e, 0);
        TPulseLoop::TLock again(*d->loop);  // the lock is recursive
        d->waited = d->loop->WaitFor(PA_USEC_PER_SEC, [d] {
            ++d->waitLooks;
            return false;
        });
        d->Record();
    };
    pa_defer_event* event = nullptr;
    {
        TPulseLoop::TLock outer(loop);
        {
            TPulseLoop::TLock inner(loop);
            event = api->defer_new(api, run, &deferred);
        }
        EXPECT_EQ(deferred.runs, 0) << "ran before the outermost lock was let go";
    }
    EXPECT_EQ(deferred.runs, 1);
    EXPECT_EQ(deferred.thread, std::this_thread::get_id());
    EXPECT_TRUE(deferred.inLoopThread);
    EXPECT_FALSE(deferred.waited);
    EXPECT_EQ(deferred.waitLooks, 1) << "waited inside a callback";

    // Enabled from the loop's own callback, it runs on the loop's thread.
    Seen timer(&loop);
    struct Chain {
        pa_defer_event* event;
        Seen* timer;
    } chain{event, &timer};
    {
        TPulseLoop::TLock lock(loop);
        pa_time_event* t = loop.After(
            PA_USEC_PER_MSEC,
            [](pa_mainloop_api* api, pa_time_event*, const struct timeval*, void* userdata) {
                auto* c = static_cast<Chain*>(userdata);
                api->defer_enable(c->event, 1);
                c->timer->Record();
            },
            &chain);
        EXPECT_TRUE(loop.WaitFor(5 * PA_USEC_PER_SEC, [&] { return deferred.runs == 2; }));
        EXPECT_NE(deferred.thread, std::this_thread::get_id());
        EXPECT_EQ(deferred.thread, timer.thread);
        EXPECT_TRUE(deferred.inLoopThread);
        loop.Cancel(t);
        api->defer_free(event);
    }
}

}  // namespace
