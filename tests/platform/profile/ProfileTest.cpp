// The profile functions on real files in a scratch folder.
#include <gtest/gtest.h>
#include <signal.h>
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

namespace {

class ProfileTest : public testing::Test {
protected:
    std::string Path(const char* name = "zolvane.Ini") const {
        return dir_.filePath(QString::fromUtf8(name)).toStdString();
    }

    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string Read(const char* section, const char* key, const char* def = "?") const {
        char buffer[2048];
        const uint32_t n =
            GetPrivateProfileStringA(section, key, def, buffer, sizeof buffer, Path().c_str());
        EXPECT_EQ(n, std::strlen(buffer));
        return buffer;
    }

    bool Write(const char* section, const char* key, const char* value) const {
        return WritePrivateProfileStringA(section, key, value, Path().c_str());
    }

    QStringList Entries() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir_;
};

TEST_F(ProfileTest, ReadsNamesWithoutCaseAndBlanks) {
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
        "[ SaundSeting ]  trailing words\r\n"
        "MastarVolume=0x20\r\n"
        "[window]\r\n"
        "Top=5");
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
    EXPECT_EQ(Read("Window", "Left", nullptr), "");

    Put(Path(), "[S]\nLong=" + std::string(3000, 'x') + "\n");
    char buffer[2048];
    EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, sizeof buffer, Path().c_str()),
              2047u);
    EXPECT_EQ(std::string(buffer), std::string(2047, 'x'));
    EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, 1, Path().c_str()), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
    Put(Path(), "[Window]\nLeft=1\nTop=2\n[SaundSeting]\nMastarVolume=3\n");
    char buffer[64];
    uint32_t n =
        GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, n + 1), std::string("Window\0SaundSeting\0\0", 20));
    n = GetPrivateProfileStringA("window", nullptr, "", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, n + 1), std::string("Left\0Top\0\0", 10));
    // Cut lists still end in two zero bytes.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 5, Path().c_str());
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
    ASSERT_TRUE(Write("window", "left", "300"));
    ASSERT_TRUE(Write("Window", "Width", "360"));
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
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=10\nTop=20\n[Other]\nKey=v\n");

    ASSERT_TRUE(Write("window", "LEFT", nullptr));
    ASSERT_TRUE(Write("other", nullptr, nullptr));
    ASSERT_TRUE(Write("Missing", "Key", nullptr));
    EXPECT_EQ(Get(Path()), "[Window]\nTop=20\n");
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakLines) {
    Put(Path(), "[Window]\nLeft=10\n");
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
    ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
    ASSERT_EQ(symlink(Path().c_str(), Path("link.Ini").c_str()), 0);

    ASSERT_TRUE(WritePrivateProfileStringA("Window", "Left", "11", Path("link.Ini").c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(Path("link.Ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Get(Path()), "[Window]\nLeft=11\n");

    // Writing what is already there leaves the file alone.
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(Write("WINDOW", "left", "11"));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

TEST_F(ProfileTest, FailuresLeaveTheFileAlone) {
    // A file that cannot be read is not replaced by one that lacks its contents.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.Ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "v", Path("folder.Ini").c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "v", Path("none/zolvane.Ini").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Entries(), QStringList{});
}

TEST_F(ProfileTest, KilledBeforeReplaceLeavesOldFileWhole) {
    const std::string old = "[Window]\nLeft=10\nTop=20\n";
    Put(Path(), old);
    const std::string big(1 << 20, 'x');

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new contents are complete on disk when the process dies.
        SetProfileCommitHook([](const char*) { raise(SIGKILL); });
        Write("Window", "Left", big.c_str());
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
}

}  // namespace
