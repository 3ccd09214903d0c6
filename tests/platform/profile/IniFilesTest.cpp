// The settings file as the window reads it at start-up and writes it at shutdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>

#include "platform/profile/IniFiles.h"
#include "tests/support/IniFolder.h"

namespace {

class IniFileTest : public IniFolderTest {};

TEST_F(IniFileTest, NoFileGivesDefaultsAndWritesCreateIt) {
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("Window", "Left", 332), 332);
    EXPECT_EQ(ini.ReadInteger("Window", "Top", -4), -4);
    EXPECT_EQ(ini.ReadInteger("SaundSeting", "MastarVolume", 50), 50);
    EXPECT_FALSE(ini.ReadBool("SaundSeting", "MastarVolumeMute", false));
    EXPECT_TRUE(ini.ReadBool("SaundSeting", "MastarVolumeMute", true));
    EXPECT_EQ(ini.ReadString("SettingTimeBefore", "SettingTimeBefore", "00:00:01"), "00:00:01");
    // Six reads have been answered from their defaults and there is still no file: reading does
    // not create it, the first write does.
    EXPECT_FALSE(QFile::exists(Path()));

    ini.WriteInteger("Window", "Left", 332);
    ini.WriteInteger("Window", "Top", -4);
    ini.WriteInteger("SaundSeting", "MastarVolume", 100);
    ini.WriteBool("SaundSeting", "MastarVolumeMute", true);
    ini.WriteString("SettingTimeBefore", "SettingTimeBefore", "00:03:00");
    // Sections and keys stand in the order of their first write, and booleans are stored as 1 and
    // 0.
    EXPECT_EQ(Get(),
              "[Window]\nLeft=332\nTop=-4\n"
              "[SaundSeting]\nMastarVolume=100\nMastarVolumeMute=1\n"
              "[SettingTimeBefore]\nSettingTimeBefore=00:03:00\n");

    // A second object finds the values, so they were in the file and not just remembered by the
    // first one. The names are asked for in another case on purpose.
    const TIniFile again(Path());
    EXPECT_EQ(again.ReadInteger("window", "left", 0), 332);
    EXPECT_EQ(again.ReadInteger("Window", "Top", 0), -4);
    EXPECT_TRUE(again.ReadBool("SaundSeting", "MastarVolumeMute", false));
    EXPECT_EQ(again.ReadString("SettingTimeBefore", "SettingTimeBefore", ""), "00:03:00");
    ini.WriteBool("SaundSeting", "MastarVolumeMute", false);
    EXPECT_TRUE(Get().contains("MastarVolumeMute=0\n"));
}

TEST_F(IniFileTest, ReadIntegerAcceptsDecimalAndHexOnly) {
    // A number is an optional sign with decimal digits, or 0x with hex digits and no sign; blanks
    // around it are allowed. The whole text has to fit, so 12abc gives the default 50 and not 12.
    // Leading zeros do not mean octal. Hex may fill all 32 bits, so 0xFFFFFFFF becomes -1, while
    // decimal 2147483648 is one above INT_MAX and gives 50.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"0x20", 32},
        {"0X1f", 31},
        {" 150 ", 150},
        {"-7", -7},
        {"+7", 7},
        {"007", 7},
        {"-2147483648", INT_MIN},
        {"2147483647", INT_MAX},
        {"0xFFFFFFFF", -1},
        {"abc", 50},
        {"", 50},
        {"0x", 50},
        {"0xZZ", 50},
        {"12abc", 50},
        {"1 2", 50},
        {"$20", 50},
        {"-0x20", 50},
        {"0x-1", 50},
        {"+-5", 50},
        {"2147483648", 50},
        {"0x100000000", 50},
        {"-2147483649", 50},
        {"1.5", 50},
    };
    // One object serves all the cases while the file changes beneath it, so each read has to see
    // the file as it is now.
    TIniFile ini(Path());
    for (const Case& c : cases) {
        Put(QByteArray("[SaundSeting]\nMastarVolume=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("SaundSeting", "MastarVolume", 50), c.expected) << c.text;
    }
}

TEST_F(IniFileTest, ReadBoolIsAnyNonZeroInteger) {
    // The text follows the rules for integers: 0x10 is 16 and therefore true, while "yes" and
    // "true" are no numbers and leave the default. "yes" is tried with both defaults to show that
    // it is the default that comes back.
    struct Case {
        const char* text;
        bool def;
        bool expected;
    } cases[] = {
        {"2", false, true},    {"-1", false, true}, {"0x10", false, true},  {"0", true, false},
        {"yes", false, false}, {"yes", true, true}, {"true", false, false},
    };
    TIniFile ini(Path());
    for (const Case& c : cases) {
        Put(QByteArray("[SaundSeting]\nMastarVolumeMute=") + c.text + "\n");
        EXPECT_EQ(ini.ReadBool("SaundSeting", "MastarVolumeMute", c.def), c.expected)
            << c.text << " default " << c.def;
    }
}

TEST_F(IniFileTest, ReadStringStopsAt2047Bytes) {
    // Of the 4000 bytes stored, the first 2047 come back; the rest is dropped without an error.
    Put("[SettingTimeBefore]\nSettingTimeBefore=" + QByteArray(4000, 'y') + "\n");
    EXPECT_EQ(TIniFile(Path()).ReadString("SettingTimeBefore", "SettingTimeBefore", ""),
              QString(2047, 'y'));
}

TEST_F(IniFileTest, UnwritableFileNamesItsFullPath) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.Ini"));
    QFile plain(dir_.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString paths[] = {
        dir_.filePath("missing/zolvane.Ini"),  // no such folder
        dir_.filePath("plain/zolvane.Ini"),    // the folder is a file
        dir_.filePath("folder.Ini"),           // the file is a folder
    };
    // The causes differ, but the user gets the same kind of message each time, with the path that
    // could not be written.
    for (const QString& path : paths) {
        TIniFile ini(path);
        try {
            ini.WriteInteger("Window", "Left", 1);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), path + " に書き込めません");
        }
    }

    // A relative name is reported with the folder it lies in.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    try {
        TIniFile("missing/zolvane.Ini").WriteBool("SaundSeting", "MastarVolumeMute", true);
        ADD_FAILURE() << "no error for a relative name";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QDir(dir_.path()).absoluteFilePath("missing/zolvane.Ini") + " に書き込めません");
    }
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QDir::setCurrent(cwd);
}

TEST_F(IniFileTest, ValuesAreShiftJisInTheFile) {
    // "１時間" and "音量" in code page 932.
    Put("[SettingTimeBefore]\nSettingTimeBefore=\x82\x50\x8E\x9E\x8A\xD4\n"
        "[\x89\xB9\x97\xCA]\nKey=\x89\xB9\x97\xCA\n"
        "[Broken]\nKey=a\x82\n");
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("SettingTimeBefore", "SettingTimeBefore", ""), "１時間");
    // The section name is converted as well as the value; otherwise the UTF-8 name would not match
    // the bytes in the file.
    EXPECT_EQ(ini.ReadString("音量", "Key", ""), "音量");
    // 0x82 is a lead byte with no second byte before the line ends. The "a" before it is kept and
    // one replacement character stands for the broken part.
    EXPECT_EQ(ini.ReadString("Broken", "Key", ""), "a\uFFFD");  // what is no Shift_JIS

    ini.WriteString("音量", "Key", "残り時間");
    EXPECT_TRUE(Get().contains("[\x89\xB9\x97\xCA]\nKey=\x8E\x63\x82\xE8\x8E\x9E\x8A\xD4\n"));
    EXPECT_EQ(ini.ReadString("音量", "Key", ""), "残り時間");
}

TEST_F(IniFileTest, UpdateFileWritesEverythingAtOnceOrNothing) {
    Put("[Window]\nLeft=1\n");
    TIniFile ini(Path());
    // From here on writes are held back until UpdateFile, which brings both changes into the file
    // together.
    ini.BeginUpdate();
    ini.WriteInteger("Window", "Left", 2);
    ini.WriteBool("SaundSeting", "MastarVolumeMute", true);
    EXPECT_EQ(Get(), "[Window]\nLeft=1\n");  // nothing yet
    ini.UpdateFile();
    EXPECT_EQ(Get(), "[Window]\nLeft=2\n[SaundSeting]\nMastarVolumeMute=1\n");

    // After the update, writes go straight to the file again.
    ini.WriteInteger("Window", "Left", 3);
    EXPECT_EQ(ini.ReadInteger("Window", "Left", 0), 3);

    // A write that cannot be made fails the whole update, with the file's path.
    ini.BeginUpdate();
    ini.WriteInteger("Window", "Left", 4);
    // The line break would put a forged section header into the file. The write does not throw
    // here, while the update is being collected; UpdateFile does, and the valid Left=4 is given up
    // with it, so Left still reads as 3 afterwards.
    ini.WriteString("Window", "Top", "1\n[Injected]");
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), Path() + " に書き込めません");
    }
    EXPECT_EQ(ini.ReadInteger("Window", "Left", 0), 3);
}

}  // namespace
