// TAquesTalk on stand-in speech libraries that record what they are given, and on the
// program's own speech library when it has been built.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "platform/Exception.h"
#include "platform/ShiftJis.h"
#include "speech/AqTalk.h"

namespace {

// Holds a stand-in library open on its own, so that its record outlives every TAquesTalk.
class Fake {
public:
    explicit Fake(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        Reset();
    }
    ~Fake() {
        if (handle_) dlclose(handle_);
    }
    void Reset(uint32_t create = 7, int32_t play = 0) {
        reinterpret_cast<void (*)(uint32_t, int32_t)>(dlsym(handle_, "Fake_Reset"))(create, play);
    }
    std::string Log() const {
        return reinterpret_cast<const char* (*)()>(dlsym(handle_, "Fake_Log"))();
    }

private:
    void* handle_;
};

TEST(AqTalk, CreatesPlaysInOrderAndReleases) {
    Fake fake(FAKE_TALK);
    const QString first =
        QStringLiteral("いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、");
    const QString second = QStringLiteral("ちぇっく/おはずすと、/しゅー/りょー、/できます");
    {
        TAquesTalk talk(QStringLiteral(FAKE_TALK));
        EXPECT_EQ(talk.Speed(), 100);
        EXPECT_EQ(fake.Log(), "Create;");
        EXPECT_TRUE(talk.Play(first, 0, 0, 0));
        talk.SetSpeed(80);
        EXPECT_TRUE(talk.Play(second, 1, 2, 3));
    }
    // Shift_JIS bytes, the rate in force, the three further numbers, in order; one release.
    const std::string expected = "Create;Play 7 [" + Utf8ToSjis(first.toStdString()) +
                                 "] 100 0 0 0;Play 7 [" + Utf8ToSjis(second.toStdString()) +
                                 "] 80 1 2 3;Release 7;";
    EXPECT_EQ(fake.Log(), expected);

    fake.Reset(7, 5);
    TAquesTalk talk(QStringLiteral(FAKE_TALK));
    EXPECT_FALSE(talk.Play(first, 0, 0, 0)) << "the library refused it";
}

TEST(AqTalk, SpeedStaysWithin50To300) {
    Fake fake(FAKE_TALK);
    TAquesTalk talk(QStringLiteral(FAKE_TALK));
    const struct {
        int32_t set, read;
    } cases[] = {{30, 50},   {500, 300}, {80, 80},        {49, 50},         {50, 50},
                 {300, 300}, {301, 300}, {INT32_MIN, 50}, {INT32_MAX, 300}, {100, 100}};
    for (const auto& c : cases) {
        talk.SetSpeed(c.set);
        EXPECT_EQ(talk.Speed(), c.read) << c.set;
    }
}

// The message of a library that cannot serve: "音声合成DLLが不正です", the file, why.
QStringList FaultOf(const QString& name) {
    try {
        TAquesTalk talk(name);
    } catch (const Exception& e) {
        return e.Message().split('\n');
    }
    return {};
}

// Whatever lies where the library should be, the load fails with the file and the reason
// (the loader's, or ours for what the loader must not be given: it would hang on a FIFO and
// fault on a file cut short), and leaves nothing to release.
TEST(AqTalk, LoadFailureSaysWhichFileAndWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = QFile::encodeName(dir.filePath("libFifoTalk.so")).toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto cut = [&](const char* name, uintmax_t size) {
        const std::string path = QFile::encodeName(dir.filePath(name)).toStdString();
        std::filesystem::copy_file(FAKE_TALK, path);
        std::filesystem::resize_file(path, size);
        return QString::fromStdString(path);
    };
    const QString short1000 = cut("libShort1000.so", 1000), inCode = cut("libInCode.so", 8192),
                  header = cut("libHeader.so", 100), tiny = cut("libTiny.so", 10);
    const struct {
        QString name;
        QString file;
        QString reason;
    } cases[] = {
        {"/nonexistent/AquesTalkDa.dll", "/nonexistent/libAquesTalkDa.so", "No such file"},
        {"NoSuchSpeechLibrary.dll", "libNoSuchSpeechLibrary.so", "cannot open shared object"},
        {ZOLVANE_SOURCE_DIR "/tests/speech/FakeTalk.cpp",
         ZOLVANE_SOURCE_DIR "/tests/speech/FakeTalk.cpp", "invalid ELF header"},
        {dir.filePath("FifoTalk.dll"), QString::fromStdString(fifo),
         "通常のファイルではありません"},
        {dir.path(), dir.path(), "通常のファイルではありません"},
        {short1000, short1000, "途中で切れています"},
        {inCode, inCode, "途中で切れています"},
        {header, header, "プログラムヘッダー"},
        {tiny, tiny, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QStringList lines = FaultOf(c.name);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "音声合成DLLが不正です");
        EXPECT_EQ(lines[1], c.file);
        EXPECT_TRUE(lines[2].contains(c.reason)) << lines[2].toStdString();
    }

    // A reload that fails unloads the old library first; destroying it then frees nothing.
    Fake fake(FAKE_TALK);
    {
        TAquesTalk talk(QStringLiteral(FAKE_TALK));
        EXPECT_THROW(talk.Load(QStringLiteral("/nonexistent/AquesTalkDa.dll")), Exception);
        EXPECT_EQ(fake.Log(), "Create;Release 7;");
        EXPECT_FALSE(talk.Play(QStringLiteral("あ"), 0, 0, 0));
    }
    EXPECT_EQ(fake.Log(), "Create;Release 7;");
}

// A library that lacks what is called, or whose Create gives no instance, is refused with a
// message that says so; nothing of it is kept or released.
TEST(AqTalk, LibraryWithoutFunctionsOrInstanceIsRefused) {
    {
        Fake fake(FAKE_TALK);
        fake.Reset(0, 0);
        const QStringList lines = FaultOf(QStringLiteral(FAKE_TALK));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], FAKE_TALK);
        EXPECT_TRUE(lines[2].startsWith("AquesTalkDa_Create が 0 を返しました"))
            << lines[2].toStdString();
        EXPECT_EQ(fake.Log(), "Create;") << "no instance, nothing to release";
    }
    Fake fake(FAKE_TALK_CREATE_ONLY);
    const QStringList lines = FaultOf(QStringLiteral(FAKE_TALK_CREATE_ONLY));
    ASSERT_EQ(lines.size(), 3u) << "one line for the missing Play";
    EXPECT_EQ(lines[1], FAKE_TALK_CREATE_ONLY);
    EXPECT_EQ(lines[2], "undefined symbol: AquesTalkDa_Play");
    EXPECT_EQ(fake.Log(), "") << "refused before Create";
}

TEST(DynLib, BareDllNameIsFoundBesideTheProgramNeverInTheCurrentDirectory) {
    EXPECT_EQ(SharedLibraryFileName("AquesTalkDa.dll"), "libAquesTalkDa.so");
    EXPECT_EQ(SharedLibraryFileName("/opt/x/Talk.DLL"), "/opt/x/libTalk.so");
    EXPECT_EQ(SharedLibraryFileName("libfoo.so.1"), "libfoo.so.1");

    // Beside the test executable: found by its bare name.
    ASSERT_EQ(QFileInfo(QStringLiteral(FAKE_TALK_BESIDE)).absolutePath(),
              QCoreApplication::applicationDirPath());
    Fake beside(FAKE_TALK_BESIDE);
    {
        TAquesTalk talk(QStringLiteral("FakeTalkBeside.dll"));
        EXPECT_TRUE(talk.Play(QStringLiteral("あ"), 0, 0, 0));
    }
    EXPECT_NE(beside.Log().find("Play 7"), std::string::npos);

    // Only in the current directory: not found, by either spelling of its name.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_TALK), dir.filePath("libCwdTalk.so")));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    HMODULE bare = LoadLibraryA("CwdTalk.dll");
    HMODULE soName = LoadLibraryA("libCwdTalk.so");
    HMODULE full = LoadLibraryA(QFile::encodeName(dir.filePath("CwdTalk.dll")).constData());
    std::filesystem::current_path(before);
    EXPECT_EQ(bare, nullptr);
    EXPECT_EQ(soName, nullptr);
    EXPECT_NE(full, nullptr) << "the same file by its full path";
    EXPECT_NE(GetProcAddress(full, "AquesTalkDa_Create"), nullptr);
    EXPECT_EQ(GetProcAddress(full, "NoSuchFunction"), nullptr);
    EXPECT_TRUE(FreeLibrary(full));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(AqTalk, LoadsTheProgramsSpeechLibraryByItsDllName) {
    const std::string engine = ZOLVANE_BIN_DIR "/libAquesTalkDa.so";
    if (access(engine.c_str(), F_OK) != 0) GTEST_SKIP() << engine << " is not built";
    const QString name = QStringLiteral(ZOLVANE_BIN_DIR "/AquesTalkDa.dll");
    TAquesTalk talk(name);
    HMODULE module = LoadLibraryA(QFile::encodeName(name).constData());
    ASSERT_NE(module, nullptr);
    for (const char* proc : {"AquesTalkDa_Create", "AquesTalkDa_Release", "AquesTalkDa_Play",
                             "AquesTalkDa_PlaySync", "AquesTalkDa_Stop", "AquesTalkDa_IsPlay"})
        EXPECT_NE(GetProcAddress(module, proc), nullptr) << proc;
    Dl_info info{};
    ASSERT_NE(dladdr(GetProcAddress(module, "AquesTalkDa_Create"), &info), 0);
    EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(engine));
    FreeLibrary(module);
}

}  // namespace
