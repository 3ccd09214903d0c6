// How the program ends, as a desktop ends it: a hang-up, the display going away, a signal
// during a start-up step that blocks. Whatever the ending, the user's master volume and mute
// are what they were before the program started, and the settings are kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/PrivatePulse.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

// The user's own state before the program starts, and what the program's settings ask for.
constexpr int kUsersVolume = 80;
const char* const kStoredSettings =
    "[SaundSeting]\nMastarVolume=100\nMastarVolumeMute=1\n"
    "[SettingTimeBefore]\nSettingTimeBefore=00:10:00\n";

class Endings : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pulseaudio", "pactl"})
            if (RunShell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        std::string error;
        display_ = VirtualDisplay::Start(false, &error);
        if (!display_) GTEST_SKIP() << error;
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-endings");
        ASSERT_FALSE(dir_.empty()) << "no program folder";
        std::ofstream(dir_ + "/bin/zolvane.Ini") << kStoredSettings;
        pulse_ = PrivatePulse::Start(&error);
        ASSERT_NE(pulse_, nullptr) << error;
        const std::string sink = PrivatePulse::kSink;
        ASSERT_EQ(
            pulse_->Pactl("set-sink-volume " + sink + " " + std::to_string(kUsersVolume) + "%"), 0);
        ASSERT_EQ(pulse_->Pactl("set-sink-mute " + sink + " 0"), 0);
    }
    void TearDown() override {
        StopProcess(program_);
        pulse_.reset();
        display_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void StartProgram(const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {
            "DISPLAY=" + display_->Name(), "PULSE_SERVER=" + pulse_->Server(),
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb",
            // No session bus: none is started for the display and left behind.
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        program_ = SpawnProcess({dir_ + "/bin/zolvane"}, env);
    }
    // The sink's volume in percent (-1 when unreadable) and mute.
    int SinkVolume() const {
        std::string out;
        pulse_->Pactl(std::string("get-sink-volume ") + PrivatePulse::kSink, &out);
        const auto percent = out.find('%');
        if (percent == std::string::npos) return -1;
        const auto start = out.rfind(' ', percent) + 1;
        return std::stoi(out.substr(start, percent - start));
    }
    bool SinkMuted() const {
        std::string out;
        pulse_->Pactl(std::string("get-sink-mute ") + PrivatePulse::kSink, &out);
        return out.find("yes") != std::string::npos;
    }
    bool SinkIs(int volume, bool muted) const {
        return SinkVolume() == volume && SinkMuted() == muted;
    }
    std::string Ini() const {
        std::ifstream in(dir_ + "/bin/zolvane.Ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits for the program to end; its wait status, or -1 when it did not end in time.
    int Ended(double seconds) {
        int status = 0;
        if (!WaitForExit(program_, seconds, &status)) return -1;
        program_ = -1;
        return status;
    }

    std::string dir_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivatePulse> pulse_;
    pid_t program_ = -1;
};

// The program has put its stored volume and mute on the sink; then the session ends it.
struct Ending {
    const char* name;
    void (*end)(pid_t program, VirtualDisplay& display);
    int exitCode;
};

class EveryEnding : public Endings, public testing::WithParamInterface<Ending> {};

TEST_P(EveryEnding, GivesTheVolumeBackAndKeepsTheSettings) {
    StartProgram();
    ASSERT_TRUE(pulse_->WaitUntil([&] { return SinkIs(100, true); }, 15))
        << "the program did not apply its stored volume and mute: " << SinkVolume() << "% "
        << SinkMuted();
    GetParam().end(program_, *display_);
    const int status = Ended(10);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == GetParam().exitCode) << status;
    EXPECT_EQ(SinkVolume(), kUsersVolume);
    EXPECT_FALSE(SinkMuted());
    const std::string ini = Ini();
    for (const char* line :
         {"Left=", "Top=", "MastarVolume=100", "MastarVolumeMute=1", "SettingTimeBefore=00:10:00"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " not in\n" << ini;
}

INSTANTIATE_TEST_SUITE_P(Session, EveryEnding,
                         testing::Values(
                             // Closing the terminal it was started from, a session's hang-up.
                             Ending{"HangUp", [](pid_t p, VirtualDisplay&) { kill(p, SIGHUP); }, 0},
                             // Logging out: the X server (or the Xwayland a compositor takes down)
                             // goes away, and Qt ends the process with status 1.
                             Ending{"DisplayLost", [](pid_t, VirtualDisplay& d) { d.Stop(); }, 1}),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// What lies where the speech library should be cannot hang or crash the start-up: the error
// box comes, nothing has touched the user's volume, and a SIGTERM ends the program cleanly.
struct BadLibrary {
    const char* name;
    void (*make)(const std::string& path);
};

class ABadSpeechLibrary : public Endings, public testing::WithParamInterface<BadLibrary> {};

TEST_P(ABadSpeechLibrary, ChangesNothingAndTheProgramStillEnds) {
    const std::string library = dir_ + "/bin/libAquesTalkDa.so";
    fs::remove(library);
    GetParam().make(library);
    StartProgram();
    EXPECT_FALSE(display_->AwaitWindow("^Zolvane$", 10).empty()) << "no error box";
    EXPECT_TRUE(SinkIs(kUsersVolume, false)) << SinkVolume() << "% " << SinkMuted();
    kill(program_, SIGTERM);
    const int status = Ended(10);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(SinkIs(kUsersVolume, false)) << SinkVolume() << "% " << SinkMuted();
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, ABadSpeechLibrary,
    testing::Values(BadLibrary{"Fifo", [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
                    BadLibrary{"CutTo1000Bytes",
                               [](const std::string& path) {
                                   fs::copy_file(ZOLVANE_BIN_DIR "/libAquesTalkDa.so", path);
                                   fs::resize_file(path, 1000);
                               }}),
    [](const testing::TestParamInfo<BadLibrary>& info) { return std::string(info.param.name); });

// A start-up step that never returns (here the speech library's Create): a SIGTERM still ends
// the program, and the user's volume was never touched.
TEST_F(Endings, AStartUpStepThatBlocksEndsOnSignalWithTheVolumeUntouched) {
    const std::string fifo = dir_ + "/stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int stuck = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stuck, 0);
    fs::copy_file(STUCK_TALK, dir_ + "/bin/libAquesTalkDa.so",
                  fs::copy_options::overwrite_existing);
    StartProgram({"ZOLVANE_TEST_STUCK=" + fifo});
    pollfd p{stuck, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 15000), 1) << "the program never reached the speech library";
    close(stuck);
    EXPECT_TRUE(SinkIs(kUsersVolume, false)) << SinkVolume() << "% " << SinkMuted();
    kill(program_, SIGTERM);
    const int status = Ended(5);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(SinkIs(kUsersVolume, false)) << SinkVolume() << "% " << SinkMuted();
}

}  // namespace
