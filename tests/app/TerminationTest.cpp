#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/Termination.h"

namespace {

// The SigIgn mask of a program started through the shell, as it reads its own status.
std::string IgnoredInAChild() {
    FILE* child = popen("grep '^SigIgn:' /proc/self/status", "r");
    if (!child) return "popen failed";
    char line[128] = {};
    const bool got = fgets(line, sizeof line, child) != nullptr;
    pclose(child);
    return got ? line : "no status";
}

}  // namespace

// At a logout the display's server goes first: the window's next write to it must fail as a
// lost connection does, not end the program before its exit steps.
TEST(Termination, AWriteToAPeerThatHasGoneFailsAndTheProgramGoesOn) {
    Termination::SurviveLostPeers();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    const char byte = 1;
    errno = 0;
    EXPECT_EQ(write(pair[0], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);

    // A program started from here has SIGPIPE as usual (`yes | head` ends as it should).
    const std::string ignored = IgnoredInAChild();
    ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
    const unsigned long long mask = std::stoull(ignored.substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}
