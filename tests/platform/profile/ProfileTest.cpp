// The profile functions on real files in a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile/Profile.h"
#include "tests/support/IniFolder.h"

using namespace std::string_literals;

namespace {

// Gives each test an empty scratch folder that is removed when the test ends. Put and Get go
// around the profile functions, so the tests can set up and compare the exact bytes of a file.
class ProfileTest : public testing::Test {
protected:
    std::string Path(const char* name = "zolvane.Ini") const {
        return dir_.filePath(QString::fromUtf8(name)).toStdString();
    }

    static void Put(const std::string& path, const std::string& bytes) {
        // Opening for output empties an existing file, so Put replaces the contents. The stream is
        // a temporary that closes at the end of the statement, before a profile function can look
        // at the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The default "?" is a value none of the test files holds, so a key that is missing can be
    // told from one that is empty.
    std::string Read(const char* section, const char* key, const char* def = "?") const {
        char buffer[2048];
        const uint32_t n =
            GetPrivateProfileStringA(section, key, def, buffer, sizeof buffer, Path().c_str());
        // The count returned leaves out the terminating zero.
        EXPECT_EQ(n, std::strlen(buffer));
        return buffer;
    }

    // Null pointers are passed on as they are: a null value deletes the key, and a null key
    // deletes the whole section.
    bool Write(const char* section, const char* key, const char* value) const {
        return WritePrivateProfileStringA(section, key, value, Path().c_str());
    }

    QStringList Entries() const {
        // Hidden and system entries are asked for as well, so a temporary file shows up whatever
        // its name. Folders are not listed.
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir_;
};

TEST_F(ProfileTest, ReadsNamesWithoutCaseAndBlanks) {
    // The s at the end of the literal makes a string of its full length; as a plain C string the
    // text would end at the zero byte in the Zero line. The byte order mark in front must not
    // become part of the first line, nor the carriage returns part of the values.
    Put(Path(),
        "\xEF\xBB\xBF"
        "Orphan=before any section\r\n"
        "[Window]\r\n"
        "  left  =  120  \r\n"
        "Left=999\r\n"
        ";Top=1\r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "Zero=12\0 34\r\n"
        "Ze\0ro=5\r\n"
        "[ SaundSeting ]  trailing words\r\n"
        "MastarVolume=0x20\r\n"
        "[window]\r\n"
        "Top=5"s);
    // Quotes come off only as a pair, so Half keeps its single one. A line before the first header
    // belongs to no section and is not found under an empty section name either.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"WINDOW", "LEFT", "120"},           // first match of case-folded names, trimmed
        {" Window ", " Left ", "120"},       // blanks around the asked names too
        {"Window", "Top", "?"},              // a comment is no key; a later duplicate section
        {"Window", ";Top", "?"},             // is never reached
        {"Window", "Quoted", "  spaced  "},  // quotes come off, the blanks inside stay
        {"Window", "Half", "\"open"},
        {"Window", "Empty", ""},
        {"Window", "Zero", "12"},  // a zero byte ends what a line says
        {"Window", "Ze", "?"},
        {"saundseting", "mastarvolume", "0x20"},
        {"SaundSeting", "Left", "?"},  // keys belong to their own section
        {"", "Orphan", "?"},
        {"Missing", "Left", "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, DefaultsAndTruncation) {
    EXPECT_EQ(Read("Window", "Left", "00:00:01  "), "00:00:01");  // no file at all
    // A null default counts as an empty one. In the line above, the two blanks at the end of the
    // default are cut off.
    EXPECT_EQ(Read("Window", "Left", nullptr), "");

    Put(Path(), "[S]\nLong=" + std::string(3000, 'x') + "\n");
    char buffer[2048];
    // The buffer holds 2047 characters and the terminating zero. The result is the number of
    // characters copied, not the 3000 that are stored.
    EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, sizeof buffer, Path().c_str()),
              2047u);
    EXPECT_EQ(std::string(buffer), std::string(2047, 'x'));
    // A buffer of one byte has room for the terminating zero alone, so the count is 0.
    EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, 1, Path().c_str()), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
    Put(Path(), "[Window]\nLeft=1\nTop=2\n[SaundSeting]\nMastarVolume=3\n");
    char buffer[64];
    // A null section asks for the names of all sections, and a null key for the keys of one
    // section. Each name ends in a zero byte and the list in one more, which the count leaves out:
    // Window takes 7 bytes and SaundSeting 12, so n is 19 and n + 1 covers all 20.
    uint32_t n =
        GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, n + 1), std::string("Window\0SaundSeting\0\0", 20));
    n = GetPrivateProfileStringA("window", nullptr, "", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, n + 1), std::string("Left\0Top\0\0", 10));
    // Cut lists still end in two zero bytes.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 5, Path().c_str());
    // Two of the 5 bytes go to the closing zeros, which leaves 3 for the names.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buffer, 5), std::string("Win\0\0", 5));
}

TEST_F(ProfileTest, WriteChangesOnlyItsLine) {
    Put(Path(),
        "; settings\r\n"
        "[Window]\r\n"
        "  LEFT = 10\r\n"
        "Top=20\r\n"
        "\r\n"
        "; sound\r\n"
        "[SaundSeting]\r\n"
        "MastarVolume=50");  // no line ending at the end
    // Only the value is exchanged: the indentation, the spelling LEFT and the blanks around the
    // equals sign stay as the user wrote them.
    ASSERT_TRUE(Write("window", "left", "300"));
    // A new key goes right after the last key of its section, before the blank line and the
    // comment that lead to the next one.
    ASSERT_TRUE(Write("Window", "Width", "360"));
    // The last line has no ending, so one has to be added first, or the new key would be joined to
    // the value 50. Added lines take the CR LF that the file already uses.
    ASSERT_TRUE(Write("SaundSeting", "MastarVolumeMute", "1"));
    ASSERT_TRUE(Write("SettingTimeBefore", "SettingTimeBefore", "00:10:00"));
    EXPECT_EQ(Get(Path()),
              "; settings\r\n"
              "[Window]\r\n"
              "  LEFT = 300\r\n"
              "Top=20\r\n"
              "Width=360\r\n"
              "\r\n"
              "; sound\r\n"
              "[SaundSeting]\r\n"
              "MastarVolume=50\r\n"
              "MastarVolumeMute=1\r\n"
              "[SettingTimeBefore]\r\n"
              "SettingTimeBefore=00:10:00\r\n");
    EXPECT_EQ(Entries(), QStringList{"zolvane.Ini"});  // no temporary file left behind
}

TEST_F(ProfileTest, WriteCreatesFileAndDeletes) {
    ASSERT_TRUE(Write("Window", "Left", "10"));
    ASSERT_TRUE(Write("Window", "Top", "20"));
    ASSERT_TRUE(Write("Other", "Key", "v"));
    // A file made from nothing gets plain LF line endings.
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=10\nTop=20\n[Other]\nKey=v\n");

    // Deleting matches names without case, as reading does. Deleting a key that does not exist, as
    // in the third call, succeeds and changes nothing.
    ASSERT_TRUE(Write("window", "LEFT", nullptr));
    ASSERT_TRUE(Write("other", nullptr, nullptr));
    ASSERT_TRUE(Write("Missing", "Key", nullptr));
    EXPECT_EQ(Get(Path()), "[Window]\nTop=20\n");
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakLines) {
    Put(Path(), "[Window]\nLeft=10\n");
    // Each of these would read back as something else: a line break starts a new line, a ] ends
    // the section name early, an = ends the key early, and a key that begins with [ or ; after its
    // blanks would be a header or a comment. A null section gives the key no place to go.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Window", "Left", "1\nTop=2"}, {"Window", "Left", "1\r"}, {"Win]dow", "Left", "1"},
        {"Win\ndow", "Left", "1"},      {"Window", "Le=ft", "1"},  {"Window", " [Left", "1"},
        {"Window", ";Left", "1"},       {nullptr, "Left", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Write(c.section, c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=10\n");
}

TEST_F(ProfileTest, ReplaceKeepsPermissionsAndLinks) {
    Put(Path(), "[Window]\nLeft=10\n");
    // A mode set by hand, so that a replacement file that merely kept the mode it was created with
    // would be likely to show.
    ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
    ASSERT_EQ(symlink(Path().c_str(), Path("link.Ini").c_str()), 0);

    ASSERT_TRUE(WritePrivateProfileStringA("Window", "Left", "11", Path("link.Ini").c_str()));
    struct stat st {};
    // lstat looks at the link itself and stat at the file it leads to. Had the new file been
    // renamed onto the name of the link, the link would now be a regular file and the target would
    // still say 10.
    ASSERT_EQ(lstat(Path("link.Ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=11\n");

    // Writing what is already there leaves the file alone.
    const ino_t inode = st.st_ino;
    // Names that differ only in case do not count as a change. A replacement would be a new file
    // with another inode number, so the same number shows that none was made.
    ASSERT_TRUE(Write("WINDOW", "left", "11"));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

TEST_F(ProfileTest, FailuresLeaveTheFileAlone) {
    // A file that cannot be read is not replaced by one that lacks its contents.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.Ini"));
    // The errno of the step that failed has to reach the caller, past whatever cleaning up is done
    // on the way out.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "v", Path("folder.Ini").c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "v", Path("none/zolvane.Ini").c_str()));
    EXPECT_EQ(errno, ENOENT);
    // Entries lists files and not folders, so folder.Ini does not appear; an empty list means that
    // neither failure left a temporary file.
    EXPECT_EQ(Entries(), QStringList{});
}

TEST_F(ProfileTest, KilledBeforeReplaceLeavesOldFileWhole) {
    const std::string old = "[Window]\nLeft=10\nTop=20\n";
    Put(Path(), old);
    const std::string big(1 << 20, 'x');

    // The write runs in a child because the hook kills the process that makes it. The parent then
    // looks at what that death has left in the folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new contents are complete on disk when the process dies.
        struct Kill : TProfileCommitHook {
            // SIGKILL cannot be caught, so no destructor or handler of the child gets to tidy up.
            // The hook is called when the temporary file exists and the old file has not been
            // replaced yet, which is why the parent finds both.
            void Committing(const char*) override { raise(SIGKILL); }
        } kill;
        SetProfileCommitHook(&kill);
        Write("Window", "Left", big.c_str());
        // Reached only if the hook was not called, which the parent then sees as a child that was
        // not killed. _exit runs no destructors; leaving the test normally would have the child
        // remove the scratch folder that the parent still uses.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(Get(Path()), old);
    EXPECT_EQ(Entries().size(), 2);  // the old file and the orphaned temporary one
    EXPECT_EQ(Read("Window", "Left"), "10");
    ASSERT_TRUE(Write("Window", "Top", "21"));
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=10\nTop=21\n");
    EXPECT_EQ(Entries(), QStringList{"zolvane.Ini"});  // the next write took the leftover away
}

// Runs `body` in a child process that is given `seconds` to finish; true when it ended by
// itself with status 0. A read that blocks shows as a child killed by its alarm.
template <typename Body>
bool FinishesWithin(unsigned seconds, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        // SIGALRM ends the process unless it is handled, so a body that blocks is stopped and
        // WIFEXITED is false below.
        alarm(seconds);
        // Only the exit status comes back from the child. Whatever the body changes in memory is
        // lost, so it has to put its whole verdict into its result.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A fork that failed counts as not finished, so the caller's check fails instead of passing
    // unnoticed.
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root writing in a folder another user controls follows none of that user's links: not
// the file's own, not one further along a chain, not one standing for a folder on the way.
TEST_F(ProfileTest, NoLinkOfAnotherUserIsFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
    constexpr uid_t kNobody = 65534;
    const std::string home = Path("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    // The other user cannot enter this folder. A link followed on his behalf by root would reach a
    // file that he cannot reach himself.
    ASSERT_EQ(mkdir(Path("private").c_str(), 0700), 0);
    const std::string secret = Path("private/secret");
    Put(secret, "root only\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const auto plant = [](const std::string& to, const std::string& at, uid_t owner) {
        ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
        // lchown changes the owner of the link; chown would follow it and give the secret itself
        // away.
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
    };
    plant(secret, home + "/theirs.Ini", kNobody);
    plant(home + "/theirs.Ini", home + "/chain.Ini", 0);
    plant(Path("private"), home + "/folder", kNobody);
    for (const std::string& path :
         {home + "/theirs.Ini", home + "/chain.Ini", home + "/folder/secret"}) {
        SCOPED_TRACE(path);
        // Cleared so that the EACCES below comes from this call and not from the path before it.
        errno = 0;
        EXPECT_FALSE(WritePrivateProfileStringA("Window", "Left", "1", path.c_str()));
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(Get(secret), "root only\n");
    }
    struct stat st {};
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A link of root's own to a file of root's is still written through.
    plant(secret, Path("mine.Ini"), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("Window", "Left", "1", Path("mine.Ini").c_str()));
    // The first line is neither a header nor a key, yet it is kept, and the new section goes after
    // it.
    EXPECT_EQ(Get(secret), "root only\n[Window]\nLeft=1\n");
}

TEST_F(ProfileTest, OnlyRegularFilesAreReadOrWritten) {
    // Opening a FIFO for reading normally waits for a writer, and none comes here. That is why
    // each call below runs in a child with a time limit.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    Put(Path("file"), "[Window]\nLeft=7\n");
    struct Case {
        const char* name;
        const char* linkTo;  // null: the name is the thing itself
    } cases[] = {
        {"fifo", nullptr},       {"to-fifo", "fifo"},      {"folder", nullptr},
        {"to-folder", "folder"}, {"to-null", "/dev/null"}, {"dangling", "missing"},
    };
    for (const Case& c : cases) {
        if (c.linkTo) {
            // A relative target is looked up from the folder that holds the link, so "fifo" means
            // the one in the scratch folder.
            ASSERT_EQ(symlink(c.linkTo, Path(c.name).c_str()), 0);
        }
        const std::string path = Path(c.name);
        // A read that finds no regular file has to give the default, "def" with its length of 3,
        // and must do so without waiting.
        EXPECT_TRUE(FinishesWithin(5,
                                   [&] {
                                       char buffer[16];
                                       return GetPrivateProfileStringA("Window", "Left", "def",
                                                                       buffer, sizeof buffer,
                                                                       path.c_str()) == 3 &&
                                              std::string(buffer) == "def";
                                   }))
            << c.name << " did not read as missing at once";
        // The result is negated because a refusal is what is wanted: the child exits with 0 only
        // when the write returned false in time.
        EXPECT_TRUE(FinishesWithin(
            5, [&] { return !WritePrivateProfileStringA("Window", "Left", "1", path.c_str()); }))
            << c.name << " was written";
    }
    struct stat st {};
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(Path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Writing through a dangling link must not create the file it points to.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("missing"))));

    // A link to a regular file reads it and is written through.
    ASSERT_EQ(symlink("file", Path("to-file").c_str()), 0);
    char buffer[16];
    GetPrivateProfileStringA("Window", "Left", "", buffer, sizeof buffer, Path("to-file").c_str());
    EXPECT_STREQ(buffer, "7");
}

TEST_F(ProfileTest, WritesOnlyWhatItsModeLetsTheUserWrite) {
    const std::string old = "[Window]\nLeft=10\n";
    // Only the one group of mode bits that applies to the user counts. 0466 refuses the owner
    // although group and others have 6; 0464 on another user's file lets our group write by its 6;
    // 0646 lets everyone else write by the last 6.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t uid;  // 0 here stands for the user running the test
        gid_t gid;
        bool writable;
    } cases[] = {
        {"readonly", 0444, 0, 0, false},
        {"owner-readonly", 0466, 0, 0, false},  // the owner's bits count for the owner
        {"mine", 0600, 0, 0, true},
        {"theirs", 0644, 54321, 54321, false},
        {"theirs-group-writable", 0664, 54321, 54321, false},  // not our group
        {"theirs-other-writable", 0646, 54321, 54321, true},
        {"our-group", 0464, 54321, 0, true},  // owned by another, writable by our group
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        if (c.uid != 0 && !root) continue;  // needs chown; below as a skip
        const std::string path = Path(c.name);
        Put(path, old);
        ASSERT_EQ(chown(path.c_str(), c.uid ? c.uid : geteuid(), c.gid ? c.gid : getegid()), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        // This holds for root as well. The kernel would let root open a 0444 file for writing, so
        // the refusal has to come from looking at the mode bits.
        EXPECT_EQ(WritePrivateProfileStringA("Window", "Left", "11", path.c_str()), c.writable)
            << c.name;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(Get(path), c.writable ? "[Window]\nLeft=11\n" : old) << c.name;
        if (!c.writable) {
            // The same inode shows that a refused file was not even exchanged for an equal copy.
            EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        }
        // Replaced or not, the file keeps its owner, group and mode.
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.name;

        // Through a link the same holds.
        const std::string link = path + ".link";
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        // Top is a key the file does not have yet. Writing Left=11 again would change nothing and
        // so would not show whether the file can be written through the link.
        EXPECT_EQ(WritePrivateProfileStringA("Window", "Top", "1", link.c_str()), c.writable)
            << c.name;
        ASSERT_EQ(lstat(link.c_str(), &after), 0);
        EXPECT_TRUE(S_ISLNK(after.st_mode));
    }
    if (!root) GTEST_SKIP() << "files of other users need root to make";
}

// A new file only where the folder's mode bits let the user write, root included: root does
// not plant a settings file in another user's folder. ProfileMayWrite says so beforehand.
TEST_F(ProfileTest, NewFileOnlyWhereTheFolderLetsTheUserWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
    struct Case {
        const char* name;
        mode_t mode;
        bool writable;
    } cases[] = {{"theirs", 0755, false}, {"theirs-open", 0777, true}};
    for (const Case& c : cases) {
        const std::string folder = Path(c.name);
        ASSERT_EQ(mkdir(folder.c_str(), c.mode), 0);
        // mkdir takes the bits of the umask away from the mode it is given: with a umask of 022
        // the 0777 folder would be made as 0755, and both cases would be the same.
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        const std::string file = folder + "/zolvane.Ini";
        EXPECT_EQ(ProfileMayWrite(folder.c_str()), c.writable) << c.name;
        EXPECT_EQ(WritePrivateProfileStringA("Window", "Left", "1", file.c_str()), c.writable)
            << c.name;
        if (!c.writable) {
            EXPECT_EQ(errno, EACCES) << c.name;
        }
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.writable) << c.name;
        // In the closed folder the file is still missing and the answer is no; in the open one it
        // has just been made and may be written again.
        EXPECT_EQ(ProfileMayWrite(file.c_str()), c.writable) << c.name;
    }
}

TEST_F(ProfileTest, AnotherUsersFileIsRewrittenInPlaceWhenItCannotBeReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // A folder the other user may not write in, a file in it that anyone may write.
    ASSERT_EQ(chmod(dir_.path().toUtf8().constData(), 0755), 0);
    const std::string path = Path();
    Put(path, "[Window]\nLeft=10\n");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    // Giving up root cannot be undone, so it happens in a child, and the test itself stays root.
    EXPECT_TRUE(FinishesWithin(5, [&] {
        // The group goes first: after setuid the process no longer has the right to change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) return false;
        return WritePrivateProfileStringA("Window", "Left", "11", path.c_str());
    }));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(Get(path), "[Window]\nLeft=11\n");
    // The folder's mode of 0755 lets this user neither make a temporary file in it nor rename one
    // over the old file. The contents therefore have to go into the existing file, which keeps its
    // inode and its owner.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(Entries(), QStringList{"zolvane.Ini"});
}

TEST_F(ProfileTest, BatchIsOneReplacementOrNone) {
    Put(Path(), "[Window]\nLeft=10\n");
    const TProfileWrite writes[] = {
        {"Window", "Left", "1"},
        {"Window", "Top", "2"},
        {"SaundSeting", "MastarVolume", "3"},
        {"SaundSeting", "MastarVolumeMute", "1"},
        {"SettingTimeBefore", "SettingTimeBefore", "00:00:05"},
    };
    {
        CountCommits commits;
        // All five writes change the file, so making them one at a time would come to five commits
        // instead of one.
        ASSERT_TRUE(WritePrivateProfileBatch(writes, std::size(writes), Path().c_str()));
        EXPECT_EQ(commits.count, 1);
    }
    EXPECT_EQ(Get(Path()),
              "[Window]\nLeft=1\nTop=2\n[SaundSeting]\nMastarVolume=3\nMastarVolumeMute=1\n"
              "[SettingTimeBefore]\nSettingTimeBefore=00:00:05\n");

    // One write refused: none made.
    const TProfileWrite broken[] = {{"Window", "Left", "9"}, {"Window", "Top", "1\n[X]"}};
    // The first write of this batch is valid by itself. Left must still read as 1 afterwards, so
    // the second one has to be refused before the file is replaced.
    EXPECT_FALSE(WritePrivateProfileBatch(broken, std::size(broken), Path().c_str()));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Read("Window", "Left"), "1");
}

TEST_F(ProfileTest, NextWriteRemovesOnlyItsOwnLeftovers) {
    Put(Path(), "[Window]\nLeft=10\n");
    // A leftover is a regular file of the user's own, named after the settings file with .tmp- and
    // six letters or digits, that no one holds locked. Each name here misses one of these
    // conditions and has to stay. Xy0123 below meets them all and is the one file that must go.
    const QStringList kept = {
        "zolvane.Ini.tmp-abc12",    // too short
        "zolvane.Ini.tmp-abc1234",  // too long
        "zolvane.Ini.tmp-ab.123",   // not our characters
        "other.Ini.tmp-abc123",     // another file's
        "zolvane.Ini.tmp-link00",   // a link
        "zolvane.Ini.tmp-locked",   // a writer at work holds it
    };
    for (const QString& name : kept)
        if (name != "zolvane.Ini.tmp-link00") Put(Path(name.toUtf8()), "x");
    ASSERT_EQ(symlink("zolvane.Ini", Path("zolvane.Ini.tmp-link00").c_str()), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("zolvane.Ini.tmp-folder"));
    Put(Path("zolvane.Ini.tmp-Xy0123"), "[Window]\nLeft=half");
    const int locked = open(Path("zolvane.Ini.tmp-locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    // A flock lock belongs to the open file and not to the process, so it also holds against the
    // write below, which opens the file anew in this same process. The descriptor stays open until
    // that write is done, because closing it releases the lock.
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    // Only root can give a file away, so the case of another user's leftover is added only then,
    // here and in the expected list.
    if (geteuid() == 0) {
        Put(Path("zolvane.Ini.tmp-theirs"), "x");
        ASSERT_EQ(chown(Path("zolvane.Ini.tmp-theirs").c_str(), 54321, 54321), 0);
    }

    ASSERT_TRUE(Write("Window", "Left", "11"));
    close(locked);
    QStringList expected = kept;
    expected << "zolvane.Ini"
             << "zolvane.Ini.tmp-folder";
    if (geteuid() == 0) expected << "zolvane.Ini.tmp-theirs";
    QStringList entries =
        QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Both lists are sorted by the same rule, so the order in which the folder is listed does not
    // matter.
    entries.sort();
    expected.sort();
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=11\n");
}

}  // namespace
