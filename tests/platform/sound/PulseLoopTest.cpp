// The sound-server connection against a server that takes the connection and never speaks:
// each attempt ends at its own bound, not at the caller's, and the loop tries again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <string>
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

}  // namespace
