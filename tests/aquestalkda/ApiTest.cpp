// The library's C functions as the speech wrapper calls them, with no sound server: every
// check that happens before anything is queued, and the instance's life cycle.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "aquestalkda/AquesTalkDa.h"
#include "platform/ShiftJis.h"

namespace {

// Live threads only: a thread that has just been joined can still be listed for a moment,
// exiting, until the kernel has reaped it.
int ThreadCount() {
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING in the kernel's task flags
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;  // gone meanwhile
            // After "(name)": state, ppid, pgrp, session, tty, tpgid, then the flags.
            std::istringstream fields(line.substr(line.rfind(')') + 1));
            std::string state;
            long skipped = 0;
            unsigned long flags = 0;
            fields >> state;
            for (int i = 0; i < 5; ++i) fields >> skipped;
            fields >> flags;
            if (state != "Z" && state != "X" && !(flags & kExiting)) ++n;
        }
        closedir(dir);
    }
    return n;
}

bool WaitIdle(uint32_t inst) {
    for (int i = 0; i < 500 && AquesTalkDa_IsPlay(inst); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return AquesTalkDa_IsPlay(inst) == 0;
}

class ApiTest : public ::testing::Test {
protected:
    // No server answers here: speech is synthesised and then lost.
    void SetUp() override { setenv("PULSE_SERVER", "unix:/nonexistent/zolvane-test", 1); }
    void TearDown() override { unsetenv("PULSE_SERVER"); }
};

}  // namespace

TEST_F(ApiTest, BadInputIsRefusedBeforeQueuing) {
    const uint32_t inst = AquesTalkDa_Create();
    ASSERT_NE(inst, 0u);
    struct Case {
        std::string text;
        int status;
    };
    const Case cases[] = {
        {"\x82", AQUESTALKDA_E_ENCODING},
        {Utf8ToSjis("十分"), AQUESTALKDA_E_NOTATION},
        {"<NUMK VAL=x>", AQUESTALKDA_E_TAG},
        {std::string(AQUESTALKDA_MAX_TEXT + 1, ' '), AQUESTALKDA_E_TOO_LONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AquesTalkDa_Play(inst, c.text.c_str(), 100, 0, 0, 0), c.status);
        EXPECT_EQ(AquesTalkDa_IsPlay(inst), 0);
    }
    EXPECT_EQ(AquesTalkDa_Play(inst, nullptr, 100, 0, 0, 0), AQUESTALKDA_E_TEXT);
    EXPECT_EQ(AquesTalkDa_PlaySync(nullptr, 100), AQUESTALKDA_E_TEXT);
    EXPECT_EQ(AquesTalkDa_PlaySync("\x82", 100), AQUESTALKDA_E_ENCODING);
    AquesTalkDa_Release(inst);
}

TEST_F(ApiTest, HandlesAreCheckedAndNeverReused) {
    const std::string text = Utf8ToSjis("あ");
    for (uint32_t bad : {0u, 12345u, 0xFFFFFFFFu}) {
        EXPECT_EQ(AquesTalkDa_Play(bad, text.c_str(), 100, 0, 0, 0), AQUESTALKDA_E_INSTANCE);
        EXPECT_EQ(AquesTalkDa_IsPlay(bad), 0);
        AquesTalkDa_Stop(bad);
        AquesTalkDa_Release(bad);
    }
    const uint32_t a = AquesTalkDa_Create(), b = AquesTalkDa_Create();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    AquesTalkDa_Release(a);
    EXPECT_EQ(AquesTalkDa_Play(a, text.c_str(), 100, 0, 0, 0), AQUESTALKDA_E_INSTANCE);
    AquesTalkDa_Release(a);  // twice: ignored
    const uint32_t c = AquesTalkDa_Create();
    EXPECT_NE(c, a);
    EXPECT_EQ(AquesTalkDa_Play(b, text.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    AquesTalkDa_Release(b);
    AquesTalkDa_Release(c);
}

// Without a server the text is lost, quietly: Play still returns at once, the instance goes
// idle again, and PlaySync says what went wrong.
TEST_F(ApiTest, NoServer) {
    const std::string text = Utf8ToSjis("しゅうりょう/しまし'た。");
    const uint32_t inst = AquesTalkDa_Create();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AquesTalkDa_Play(inst, text.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(WaitIdle(inst));
    EXPECT_EQ(AquesTalkDa_Play(inst, text.c_str(), 500, 0, 0, 0), AQUESTALKDA_OK);
    AquesTalkDa_Release(inst);
    EXPECT_EQ(AquesTalkDa_PlaySync(text.c_str(), 100), AQUESTALKDA_E_AUDIO);
}

// A server that takes the connection and never says a word: the worker gives up after a
// bounded wait, the instance goes idle, and PlaySync reports the failure instead of hanging.
TEST_F(ApiTest, ServerThatNeverAnswers) {
    const std::string text = Utf8ToSjis("あ。");
    // eSpeak's own start-up probes the sound server once, with a wait of its own (30 s);
    // let it do so while no server is there.
    EXPECT_EQ(AquesTalkDa_PlaySync(text.c_str(), 100), AQUESTALKDA_E_AUDIO);
    char dir[] = "/tmp/zolvane-mute-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/native";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);  // connections wait in the backlog, unanswered
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(AquesTalkDa_PlaySync(text.c_str(), 100), AQUESTALKDA_E_AUDIO);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));

    const uint32_t inst = AquesTalkDa_Create();
    EXPECT_EQ(AquesTalkDa_Play(inst, text.c_str(), 100, 0, 0, 0), AQUESTALKDA_OK);
    EXPECT_TRUE(WaitIdle(inst));
    start = Clock::now();
    AquesTalkDa_Release(inst);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

// Release, even with texts queued, leaves no thread behind.
TEST_F(ApiTest, ReleaseEndsEveryThread) {
    const std::string text = Utf8ToSjis("ま'もなく/しゅうりょうします");
    // eSpeak's one-time start, at the first phrase.
    const uint32_t warmUp = AquesTalkDa_Create();
    AquesTalkDa_Play(warmUp, text.c_str(), 100, 0, 0, 0);
    EXPECT_TRUE(WaitIdle(warmUp));
    AquesTalkDa_Release(warmUp);
    const int before = ThreadCount();
    uint32_t insts[3];
    for (uint32_t& inst : insts) {
        inst = AquesTalkDa_Create();
        for (int i = 0; i < 3; ++i) AquesTalkDa_Play(inst, text.c_str(), 100, 0, 0, 0);
    }
    EXPECT_GT(ThreadCount(), before);
    for (uint32_t inst : insts) AquesTalkDa_Release(inst);
    EXPECT_EQ(ThreadCount(), before);
}

// A program that ends without releasing its instance, even mid-sentence, exits cleanly.
// The child is a fresh run of this executable: forked from a process whose eSpeak, sound
// server and worker threads already run, it could inherit a lock held by one of them.
TEST_F(ApiTest, ExitWithALiveInstance) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::string text;
    for (int i = 0; i < 200; ++i) text += Utf8ToSjis("しゅうりょう/しました/");
    EXPECT_EXIT(
        {
            const uint32_t inst = AquesTalkDa_Create();
            for (int i = 0; i < 5; ++i) AquesTalkDa_Play(inst, text.c_str(), 100, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
