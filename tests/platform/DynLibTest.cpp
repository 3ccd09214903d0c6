// Loading a library at run time: a ".dll" name stands for our own shared library in the
// program's folder, and every way of failing ends in a null handle, never in a crash or a
// library from the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DynLib.h"

namespace fs = std::filesystem;

namespace {

// The test executables' folder, where the fixture libraries are built.
std::string Here() { return QCoreApplication::applicationDirPath().toStdString(); }

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/zolvane-dynlib-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(DynLib, DllNameLoadsOurLibraryFromTheProgramsFolder) {
    ASSERT_TRUE(fs::exists(Here() + "/libDynLibFixture.so"));
    HMODULE module = LoadLibraryA("DynLibFixture.dll");
    ASSERT_NE(module, nullptr);
    auto* answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "DynLibFixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto* value = static_cast<int*>(GetProcAddress(module, "DynLibFixtureValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "DynLibFixtureAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(DynLib, EveryFailureIsANullHandle) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    std::ofstream(tmp.Path() + "/libText.so") << "not a library\n";
    std::ofstream empty(tmp.Path() + "/libEmpty.so");
    empty.close();
    fs::create_directory(tmp.Path() + "/libFolder.so");
    // A library whose own dependency is nowhere to be found.
    fs::copy_file(Here() + "/libDynLibNeedy.so", tmp.Path() + "/libNeedy.so");
    const std::string cases[] = {
        "",
        "NoSuchLibrary.dll",
        tmp.Path() + "/Missing.dll",
        tmp.Path() + "/Text.dll",
        tmp.Path() + "/libEmpty.so",
        tmp.Path() + "/Folder.dll",
        tmp.Path() + "/Needy.dll",
    };
    for (const std::string& name : cases) EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr) << name;
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

// A bare name is never looked for in the current directory, even where a library of that
// name lies there (one could be planted beside a document the user opens).
TEST(DynLib, CurrentDirectoryIsNeverSearched) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::copy_file(Here() + "/libDynLibFixture.so", tmp.Path() + "/libPlanted.so");
    const fs::path before = fs::current_path();
    fs::current_path(tmp.Path());
    EXPECT_EQ(LoadLibraryA("Planted.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("libPlanted.so"), nullptr);
    fs::current_path(before);
    // The same file by its full path is a library.
    HMODULE module = LoadLibraryA((tmp.Path() + "/Planted.dll").c_str());
    EXPECT_NE(module, nullptr);
    if (module) FreeLibrary(module);
}

TEST(DynLib, DllNamesStandForSharedLibraries) {
    const std::pair<const char*, const char*> cases[] = {
        {"AquesTalkDa.dll", "libAquesTalkDa.so"},
        {"AquesTalkDa.DLL", "libAquesTalkDa.so"},
        {"/opt/x/Engine.dll", "/opt/x/libEngine.so"},
        {"dir.dll/Engine.Dll", "dir.dll/libEngine.so"},
        {"libfoo.so", "libfoo.so"},
        {"foo.dll.bak", "foo.dll.bak"},
        {"dll", "dll"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(SharedLibraryFileName(name), file) << name;
}

}  // namespace
