// Where the program finds its files and keeps its settings: beside the executable first,
// then the installed places relative to it. (Settings for a folder the user cannot write
// are checked on the installed program, tests/install.)
#include <gtest/gtest.h>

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

TEST_F(PathsTest, SettingsFolderIsMadeWhenMissing) {
    const QString ini = At("config/zolvane/zolvane.Ini");
    EXPECT_TRUE(Paths::MakeSettingsFolder(ini));
    EXPECT_TRUE(QFileInfo(At("config/zolvane")).isDir());
    EXPECT_TRUE(Paths::MakeSettingsFolder(ini));  // again: already there
    Make("file");
    EXPECT_FALSE(Paths::MakeSettingsFolder(At("file/zolvane/zolvane.Ini")));
}

}  // namespace
