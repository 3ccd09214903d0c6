// Where the program finds its files and keeps its settings: beside the executable first,
// then the installed places relative to it; the settings by the layout the program lies in.
// (The installed program's own answer is checked in tests/install.)
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/Paths.h"

namespace {

class PathsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Make(const QString& relative, bool folder = false) {
        const QString path = QDir(dir_.path()).filePath(relative);
        QDir().mkpath(folder ? path : QFileInfo(path).absolutePath());
        if (!folder) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        return path;
    }
    QString At(const QString& relative) const {
        return QDir::cleanPath(QDir(dir_.path()).filePath(relative));
    }
    QTemporaryDir dir_;
};

TEST_F(PathsTest, SpeechLibraryBesideTheProgramThenInstalled) {
    const QString exe = Make("usr/bin/zolvane");
    // Neither: the name as given, for the system's own search.
    EXPECT_EQ(Paths::SpeechLibrary(exe, "AquesTalkDa.dll"), "AquesTalkDa.dll");
    Make("usr/lib/zolvane/libAquesTalkDa.so");
    EXPECT_EQ(Paths::SpeechLibrary(exe, "AquesTalkDa.dll"), At("usr/lib/zolvane/AquesTalkDa.dll"));
    Make("usr/bin/libAquesTalkDa.so");
    EXPECT_EQ(Paths::SpeechLibrary(exe, "AquesTalkDa.dll"), At("usr/bin/AquesTalkDa.dll"));
    // A name with a folder is taken as it is.
    EXPECT_EQ(Paths::SpeechLibrary(exe, "/opt/x/AquesTalkDa.dll"), "/opt/x/AquesTalkDa.dll");
}

TEST_F(PathsTest, HelpBesideTheProgramThenInstalled) {
    const QString exe = Make("usr/bin/zolvane");
    EXPECT_EQ(Paths::HelpFile(exe), At("usr/bin/ZolvaneHelp.CHM"));
    Make("usr/share/zolvane/help", true);
    EXPECT_EQ(Paths::HelpFile(exe), At("usr/share/zolvane/help"));
    Make("usr/bin/ZolvaneHelp", true);
    EXPECT_EQ(Paths::HelpFile(exe), At("usr/bin/ZolvaneHelp.CHM"));
}

TEST_F(PathsTest, SettingsBesideAProgramThatCanWriteThere) {
    EXPECT_EQ(Paths::SettingsFile(Make("bin/zolvane")), At("bin/zolvane.Ini"));
    EXPECT_EQ(Paths::SettingsFile(Make("bin/Timer.exe")), At("bin/Timer.Ini"));
}

constexpr uid_t kNobody = 65534;

// The settings file as `uid` sees it: computed in a child that runs as that user.
QString SettingsFileAs(uid_t uid, const QString& exe) {
    if (uid == geteuid()) return Paths::SettingsFile(exe);
    int pipe_[2];
    if (pipe(pipe_) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
        const QByteArray answer = Paths::SettingsFile(exe).toUtf8();
        _exit(write(pipe_[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0 : 1);
    }
    close(pipe_[1]);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(pipe_[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(answer)
                                                         : QStringLiteral("child failed");
}

// Layouts against who may write where. The portable folder (build/bin/: the speech library
// beside the program) and a settings file already kept beside it stay beside; an installed
// layout goes to the configuration folder even where it could write into bin/ (a prefix in
// the home folder, root). "May write" is by mode bits, for root too.
TEST_F(PathsTest, SettingsPlaceFollowsTheLayoutAndWhoMayWrite) {
    const bool root = geteuid() == 0;
    // Others must reach the layouts for the runs as nobody.
    ASSERT_EQ(chmod(dir_.path().toUtf8().constData(), 0755), 0);
    const QString config = At("config");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString configIni = config + "/zolvane/zolvane.Ini";
    enum Layout { kPortable, kInstalled, kLone, kPortableInInstalled };
    enum Ini { kNoIni, kIniAnyoneMayWrite, kIniReadOnly };
    enum Who { kMe, kAsNobody, kMeInAnotherUsersFolder };
    struct Case {
        const char* name;
        Layout layout;
        Ini ini;
        Who who;
        bool beside;
    } cases[] = {
        {"portable", kPortable, kNoIni, kMe, true},
        {"portable, read-only for its user", kPortable, kNoIni, kAsNobody, false},
        {"portable, writable file in a read-only folder", kPortable, kIniAnyoneMayWrite, kAsNobody,
         true},
        {"portable, read-only file in a writable folder", kPortable, kIniReadOnly, kMe, true},
        {"portable, another user's 0755 folder", kPortable, kNoIni, kMeInAnotherUsersFolder, false},
        {"installed, bin/ writable", kInstalled, kNoIni, kMe, false},
        {"installed, bin/ read-only", kInstalled, kNoIni, kAsNobody, false},
        {"installed, a file kept beside", kInstalled, kIniAnyoneMayWrite, kMe, true},
        {"installed, a file kept beside, read-only folder", kInstalled, kIniAnyoneMayWrite,
         kAsNobody, true},
        {"installed, a read-only file beside", kInstalled, kIniReadOnly, kMe, false},
        {"lone program", kLone, kNoIni, kMe, true},
        {"lone program, read-only", kLone, kNoIni, kAsNobody, false},
        {"portable folder inside an installed layout", kPortableInInstalled, kNoIni, kMe, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.who != kMe && !root) continue;  // needs root to act as another user
        const QString top = QStringLiteral("case%1").arg(n++);
        const QString exe = Make(top + "/bin/zolvane");
        if (c.layout == kPortable || c.layout == kPortableInInstalled)
            Make(top + "/bin/libAquesTalkDa.so");
        if (c.layout == kInstalled || c.layout == kPortableInInstalled) {
            Make(top + "/lib/zolvane/libAquesTalkDa.so");
            Make(top + "/share/zolvane/help", true);
        }
        const QString beside = At(top + "/bin/zolvane.Ini");
        if (c.ini != kNoIni) {
            Make(top + "/bin/zolvane.Ini");
            ASSERT_EQ(chmod(beside.toUtf8().constData(), c.ini == kIniReadOnly ? 0444 : 0666), 0);
        }
        if (c.who == kMeInAnotherUsersFolder) {
            ASSERT_EQ(chown(At(top + "/bin").toUtf8().constData(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(SettingsFileAs(c.who == kAsNobody ? kNobody : geteuid(), exe).toStdString(),
                  (c.beside ? beside : configIni).toStdString());
    }
    qunsetenv("XDG_CONFIG_HOME");
    if (!root) GTEST_SKIP() << "the runs as another user need root";
}

TEST_F(PathsTest, SettingsFolderIsMadeWhenMissing) {
    const QString ini = At("config/zolvane/zolvane.Ini");
    EXPECT_TRUE(Paths::MakeSettingsFolder(ini));
    EXPECT_TRUE(QFileInfo(At("config/zolvane")).isDir());
    EXPECT_TRUE(Paths::MakeSettingsFolder(ini));  // again: already there
    Make("file");
    EXPECT_FALSE(Paths::MakeSettingsFolder(At("file/zolvane/zolvane.Ini")));
}

}  // namespace
