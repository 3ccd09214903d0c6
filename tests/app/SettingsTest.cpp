// The settings file as start-up reads it and shutdown writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <string>

#include "app/Settings.h"
#include "platform/profile/IniFiles.h"
#include "platform/profile/Profile.h"
#include "tests/support/IniFolder.h"
#include "timeentry/FmtEdit.h"

namespace {

// Adds nothing to its base, which supplies Put, Get, Path and dir_. Tests compare the raw text
// from Get as well as the parsed values, so both the file's layout and its reading are pinned.
class SettingsTest : public IniFolderTest {};

TEST_F(SettingsTest, ExitWriteIsOneReplacementAndReadsBack) {
    Put("; kept\n[Window]\nLeft=1\n[Other]\nKey=v\n");
    {
        // All five keys, spread over three sections, must go out in a single commit; one commit
        // per key would let a kill between them leave old and new values together.
        CountCommits commits;
        WriteStoredSettings(Path(), {-4, 332, 100, true, "00:03:00"});
        EXPECT_EQ(commits.count, 1);
    }
    // Left changes in place, Top joins the end of its own section rather than the file's, and
    // absent sections are appended. The comment line and the foreign key survive.
    EXPECT_EQ(Get(),
              "; kept\n[Window]\nLeft=-4\nTop=332\n[Other]\nKey=v\n"
              "[SaundSeting]\nMastarVolume=100\nMastarVolumeMute=1\n"
              "[SettingTimeBefore]\nSettingTimeBefore=00:03:00\n");
    const TStoredSettings s = ReadStoredSettings(Path(), {});
    EXPECT_EQ(s.Left, -4);
    EXPECT_EQ(s.Top, 332);
    EXPECT_EQ(s.Volume, 100);
    EXPECT_TRUE(s.Mute);
    EXPECT_EQ(s.TimeText, "00:03:00");
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
    // Only the position is set here; the 50, false and 00:00:01 expected below are the struct's
    // own initial values, handed back because no key is found.
    TStoredSettings defaults;
    defaults.Left = 332;
    defaults.Top = -4;
    const TStoredSettings s = ReadStoredSettings(Path(), defaults);
    EXPECT_EQ(s.Left, 332);
    EXPECT_EQ(s.Top, -4);
    EXPECT_EQ(s.Volume, 50);
    EXPECT_FALSE(s.Mute);
    EXPECT_EQ(s.TimeText, "00:00:01");
    EXPECT_FALSE(QFile::exists(Path()));
}

// A total time stored with Shift_JIS characters reaches the time reader as those
// characters: "１時間" is six bytes, read as hhmmss from their low four bits.
TEST_F(SettingsTest, StoredTimeIsReadInTheFilesEncoding) {
    Put("[SettingTimeBefore]\nSettingTimeBefore=\x82\x50\x8E\x9E\x8A\xD4\n");
    const TStoredSettings s = ReadStoredSettings(Path(), {});
    EXPECT_EQ(s.TimeText, "１時間");
    // The low four bits are 2, 0, 14, 14, 10, 4, so hours are 20, minutes 14*10+14=154 and seconds
    // 10*10+4=104; carrying the excess gives 22:35:44.
    EXPECT_EQ(FormatTimeText(ParseTimeText(s.TimeText)), "22:35:44");
}

TEST_F(SettingsTest, ReadOnlyFileIsAWriteError) {
    Put("[Window]\nLeft=1\n");
    ASSERT_EQ(chmod(Path().toUtf8().constData(), 0444), 0);
    try {
        WriteStoredSettings(Path(), {});
        ADD_FAILURE() << "a read-only file was written";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), Path() + " に書き込めません");
    }
    // Renaming a new file over this one would need write permission on the folder only, so text
    // and mode are both checked to show it was not replaced.
    EXPECT_EQ(Get(), "[Window]\nLeft=1\n");
    struct stat st {};
    ASSERT_EQ(stat(Path().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// The exit write killed at random moments: the file is always one whole write, never a mix
// of two and never cut, and what a killed write leaves behind goes with the next one.
TEST_F(SettingsTest, KilledExitWritesLeaveOneWholeFile) {
    const std::string writer =
        QCoreApplication::applicationDirPath().toStdString() + "/settings_exit_writer";
    const std::string file = Path().toStdString();
    // Returns the writer's exit status, 127 if it could not be executed, or -1 if a signal ended
    // it, so neither failure passes for a check result of 0, 1 or 2.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {writer, file});
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Gives the first trial a whole file even if the kill comes before the loop's first write.
    ASSERT_EQ(run({"once", "0"}), 0);

    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int leftovers = 0;
    for (int trial = 0; trial < 20; ++trial) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl(writer.c_str(), writer.c_str(), file.c_str(), "loop", nullptr);
            _exit(127);
        }
        // With the parent's copy of the write end closed, a writer that dies early makes the read
        // below return 0 instead of blocking.
        close(out[1]);
        char line[16];
        ASSERT_GT(read(out[0], line, sizeof line), 0) << "the writer did not start";
        close(out[0]);
        usleep(static_cast<useconds_t>(delayUs(rng)));  // the random moment of the kill
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        EXPECT_EQ(run({"check"}), 0) << "trial " << trial << ": mixed (1) or truncated (2)";
        const QStringList entries = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        // The settings file itself is the one subtracted.
        leftovers += entries.size() - 1;
        ASSERT_EQ(run({"once", "0"}), 0);
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"zolvane.Ini"})
            << "trial " << trial;
    }
    // Recorded, not asserted: whether a kill lands mid-write depends on timing.
    RecordProperty("leftovers_removed", leftovers);
}

}  // namespace
