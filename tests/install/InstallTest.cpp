// The installed program: every file where the desktop looks, accepted by the desktop's
// validators; run from the install folder it answers without a display, keeps its settings
// where its user can write, finds its speech engine and help; the package unpacks and runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Locales.h"
#include "tests/support/Processes.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

const std::string kId = "io.github.zolvane.Zolvane";

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its exit status and, in 'output', its standard output and error.
int Shell(const std::string& command, std::string* output = nullptr) {
    std::string out;
    FILE* f = popen((command + " 2>&1").c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int status = pclose(f);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// An installed tree shared by the tests of this file.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zolvane-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Others may enter: the program also runs as an unprivileged user below.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        std::string out;
        ASSERT_EQ(Shell(std::string(CMAKE_COMMAND) + " --install " + Quote(ZOLVANE_BUILD_DIR) +
                            " --prefix " + Quote(Prefix()),
                        &out),
                  0)
            << out;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    static std::string Prefix() { return root_ + "/usr"; }
    static std::string Program() { return Prefix() + "/bin/zolvane"; }

    // Runs the installed program with these arguments without a display, as a user who
    // cannot write to the program's folder when 'unprivileged' (nobody, when we are root;
    // ourselves with the folder made read-only otherwise).
    static int RunWithoutDisplay(const std::string& args, const std::string& env,
                                 std::string* output, bool unprivileged = false) {
        return Shell(AsUser(unprivileged) + "env -u DISPLAY -u WAYLAND_DISPLAY " + env + " " +
                         Quote(Program()) + " " + args,
                     output);
    }
    static std::string AsUser(bool unprivileged) {
        return unprivileged && geteuid() == 0
                   ? "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                   : "";
    }
    // The program's folder as an unprivileged run sees it: not writable.
    static void ProgramFolderWritable(bool writable) {
        if (geteuid() == 0) return;  // nobody cannot write it anyway
        fs::permissions(Prefix() + "/bin", fs::perms::owner_write,
                        writable ? fs::perm_options::add : fs::perm_options::remove);
    }
    // A folder the (possibly unprivileged) program may write.
    static std::string UserFolder(const std::string& name) {
        const std::string dir = root_ + "/" + name;
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all);
        return dir;
    }

    static inline std::string root_;
};

TEST_F(Installed, EveryFileWhereTheDesktopLooks) {
    std::vector<std::string> files = {
        "bin/zolvane",
        "lib/zolvane/libAquesTalkDa.so",
        "share/zolvane/help/contents.html",
        "share/zolvane/help/keywords.html",
        "share/zolvane/help/context.map",
        "share/applications/" + kId + ".desktop",
        "share/metainfo/" + kId + ".metainfo.xml",
        "share/man/man1/zolvane.1.gz",
        "share/man/ja/man1/zolvane.1.gz",
        "share/doc/zolvane/copyright",
        "share/doc/zolvane/changelog.gz",
    };
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/" + kId + ".png");
    for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file(Prefix() + "/" + f)) << f;
    EXPECT_EQ(access(Program().c_str(), X_OK), 0);
    // Each icon is the size its folder says.
    for (int size : {16, 24, 128, 256}) {
        std::string out;
        const std::string icon = Prefix() + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/" + kId + ".png";
        Shell("file " + Quote(icon), &out);
        EXPECT_NE(out.find(std::to_string(size) + " x " + std::to_string(size)), std::string::npos)
            << out;
    }
}

TEST_F(Installed, DesktopEntryIsValidAndJapanese) {
    const std::string entry = Prefix() + "/share/applications/" + kId + ".desktop";
    std::string out;
    ASSERT_EQ(Shell("desktop-file-validate " + Quote(entry), &out), 0) << out;
    EXPECT_EQ(out, "");  // not even a hint
    const std::string text = Read(entry);
    for (const char* line :
         {"Name=Zolvane", "Name[ja]=", "Comment[ja]=", "Keywords[ja]=", "Categories=Utility;Clock;",
          "Exec=zolvane", "Icon=io.github.zolvane.Zolvane", "StartupWMClass=Zolvane"})
        EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line;
}

TEST_F(Installed, MetadataIsValidAndJapanese) {
    const std::string metainfo = Prefix() + "/share/metainfo/" + kId + ".metainfo.xml";
    std::string out;
    EXPECT_EQ(Shell("appstreamcli validate --no-net --explain " + Quote(metainfo), &out), 0) << out;
    // With the desktop entry and the icons beside it, as a software centre reads them.
    EXPECT_EQ(Shell("appstreamcli validate-tree --no-net " + Quote(Prefix()), &out), 0) << out;
    const std::string text = Read(metainfo);
    const std::string release = std::string("<release version=\"") + ZOLVANE_VERSION +
                                "\" date=\"" + ZOLVANE_RELEASE_DATE + "\"/>";
    for (const std::string& part : std::vector<std::string>{
             "<id>io.github.zolvane.Zolvane</id>", "<summary xml:lang=\"ja\">",
             "<p xml:lang=\"ja\">", "<content_rating type=\"oars-1.1\"",
             "<launchable type=\"desktop-id\">io.github.zolvane.Zolvane.desktop</launchable>",
             "<binary>zolvane</binary>", "<screenshot type=\"default\">", release})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // The screenshot's address names the picture committed beside the metadata's source.
    const std::string marker = "/main/";
    const size_t image = text.find("<image type=\"source\">");
    ASSERT_NE(image, std::string::npos);
    const size_t path = text.find(marker, image) + marker.size();
    const std::string picture = text.substr(path, text.find("</image>", path) - path);
    std::string out2;
    Shell("file " + Quote(std::string(ZOLVANE_SOURCE_DIR) + "/" + picture), &out2);
    EXPECT_NE(out2.find("PNG image data"), std::string::npos) << picture << ": " << out2;
}

// Both pages format without a warning, and man finds each by the user's locale: the Japanese
// one for a Japanese locale (made here with localedef, as the machine may have none).
TEST_F(Installed, ManPagesReadInBothLanguages) {
    const std::string locales = root_ + "/locales";
    std::string out;
    const bool japanese = MakeJapaneseLocale(locales);
    struct Case {
        const char* locale;
        const char* page;
        const char* heading;
    } cases[] = {{"C", "/man1/zolvane.1.gz", "\nNAME\n"},
                 {"C.UTF-8", "/man1/zolvane.1.gz", "\nNAME\n"},
                 {"ja_JP.UTF-8", "/ja/man1/zolvane.1.gz", "\n名前\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        if (!japanese && std::string(c.locale).starts_with("ja")) continue;
        const std::string man =
            "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE MANWIDTH=80 LOCPATH=" + Quote(locales) +
            " LANG=" + c.locale + " MANPATH=" + Quote(Prefix() + "/share/man") + " man ";
        ASSERT_EQ(Shell(man + "-w zolvane 2>/dev/null", &out), 0);
        EXPECT_EQ(out, Prefix() + "/share/man" + c.page + "\n");
        EXPECT_EQ(Shell(man + "--warnings zolvane 2>&1 >/dev/null", &out), 0);
        EXPECT_EQ(out, "");
        ASSERT_EQ(Shell(man + "zolvane 2>/dev/null", &out), 0);
        EXPECT_NE(out.find(c.heading), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Zolvane ") + ZOLVANE_VERSION), std::string::npos) << out;
    }
    if (!japanese) GTEST_SKIP() << "no Japanese locale could be made (localedef)";
}

TEST_F(Installed, AnswersWithoutADisplay) {
    std::string out;
    EXPECT_EQ(RunWithoutDisplay("--version", "", &out), 0);
    EXPECT_EQ(out, std::string("Zolvane ") + ZOLVANE_VERSION + "\n");
    for (const char* bad : {"25:00:00", "--start", "--start 1:00", "--nonsense"}) {
        EXPECT_EQ(RunWithoutDisplay(bad, "", &out), 2) << bad;
        EXPECT_NE(out.find("zolvane: "), std::string::npos) << out;
    }
}

// --help and the command line's errors in the locale's language, whether or not the locale is
// installed; the window's language is no matter of this.
TEST_F(Installed, HelpInTheLocalesLanguage) {
    const std::string unset = "-u LC_ALL -u LC_MESSAGES -u LANGUAGE ";
    struct Case {
        std::string env;
        const char* help;
        const char* error;
    } cases[] = {
        {unset + "LANG=C", "Usage: zolvane", "Try zolvane --help"},
        {unset + "LANG=en_US.UTF-8", "Usage: zolvane", "Try zolvane --help"},
        {unset + "LANG=ja_JP.UTF-8", "使い方: zolvane", "詳しくは zolvane --help"},
        {unset + "LANG=ja_JP.UTF-8 LC_ALL=C", "Usage: zolvane", "Try zolvane --help"},
        {unset + "LANG=C LC_MESSAGES=ja_JP.UTF-8", "使い方: zolvane", "詳しくは zolvane --help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        std::string out;
        EXPECT_EQ(RunWithoutDisplay("--help", c.env, &out), 0);
        EXPECT_EQ(out.rfind(c.help, 0), 0u) << out;
        EXPECT_EQ(RunWithoutDisplay("--nonsense", c.env, &out), 2);
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
    }
}

// The settings file an installed copy uses, as its --help reports it.
TEST_F(Installed, SettingsLiveWhereTheUserCanWrite) {
    const std::string home = UserFolder("home");
    const std::string config = UserFolder("config");
    const std::string beside = Prefix() + "/bin/zolvane.Ini";
    struct Case {
        const char* what;
        bool unprivileged;
        bool iniBeside;  // a zolvane.Ini the user may write lies in the program's folder
        std::string env;
        std::string expected;
    } cases[] = {
        // Installed, the settings stay out of bin/ even where its user could write there.
        {"writable folder", false, false, "XDG_CONFIG_HOME=" + config,
         config + "/zolvane/zolvane.Ini"},
        {"read-only folder", true, false, "XDG_CONFIG_HOME=" + config + " HOME=" + home,
         config + "/zolvane/zolvane.Ini"},
        {"no XDG_CONFIG_HOME", true, false, "-u XDG_CONFIG_HOME HOME=" + home,
         home + "/.config/zolvane/zolvane.Ini"},
        {"relative XDG_CONFIG_HOME", true, false, "XDG_CONFIG_HOME=cfg HOME=" + home,
         home + "/.config/zolvane/zolvane.Ini"},
        // A settings file kept beside it goes on being used.
        {"writable file in a writable folder", false, true, "XDG_CONFIG_HOME=" + config, beside},
        {"writable file in a read-only folder", true, true, "XDG_CONFIG_HOME=" + config, beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.iniBeside) {
            std::ofstream(beside) << "[Window]\n";
            fs::permissions(beside, fs::perms::all);
        }
        ProgramFolderWritable(!c.unprivileged);
        std::string out;
        EXPECT_EQ(RunWithoutDisplay("--help", c.env + " LC_ALL=C", &out, c.unprivileged), 0);
        ProgramFolderWritable(true);
        fs::remove(beside);
        EXPECT_NE(out.find("Settings file: " + c.expected + "\n"), std::string::npos) << out;
    }
}

// Started from the desktop by a user who cannot write to the program's folder: the window
// comes up alone (no error about the speech engine), the help opens from the menu, and the
// settings are kept in the user's configuration folder.
TEST_F(Installed, RunsForAUserAndKeepsTheSettings) {
    std::string error;
    auto display = VirtualDisplay::Start(false, &error);
    if (!display) GTEST_SKIP() << error;
    const std::string config = UserFolder("run-config");
    const std::string runtime = UserFolder("run-runtime");
    fs::permissions(runtime, fs::perms::owner_all);
    if (geteuid() == 0) {
        chown(runtime.c_str(), 65534, 65534);
        chown(config.c_str(), 65534, 65534);
    }
    ProgramFolderWritable(false);
    std::vector<std::string> argv = {Program()};
    if (geteuid() == 0)
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    pid_t program =
        SpawnProcess(argv, {"DISPLAY=" + display->Name(), "XDG_CONFIG_HOME=" + config,
                            "XDG_RUNTIME_DIR=" + runtime, "HOME=" + config,
                            "PULSE_SERVER=unix:" + runtime + "/no-server", "QT_QPA_PLATFORM=xcb"});
    std::vector<std::string> windows = display->WaitForWindows("^Zolvane$", 1, 10);
    ASSERT_EQ(windows.size(), 1u) << "the window did not come up";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(display->VisibleWindows("^Zolvane$").size(), 1u) << "an error box came up";

    display->X("xdotool windowfocus " + windows[0]);
    display->X("xdotool key alt+h");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    display->X("xdotool key c");
    EXPECT_EQ(display->WaitForWindows("^Zolvane ヘルプ$", 1).size(), 1u) << "no help window";

    StopProcess(program, 5.0);  // SIGTERM ends it as closing the window does
    ProgramFolderWritable(true);
    const std::string ini = Read(config + "/zolvane/zolvane.Ini");
    for (const char* key :
         {"Left=", "Top=", "MastarVolume=50", "MastarVolumeMute=0", "SettingTimeBefore=00:00:01"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << " not in\n" << ini;
    EXPECT_FALSE(fs::exists(Prefix() + "/bin/zolvane.Ini"));
}

TEST(Package, UnpacksAndRuns) {
    char tmpl[] = "/tmp/zolvane-package-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::string out;
    ASSERT_EQ(Shell(std::string(CPACK_COMMAND) + " --config " +
                        Quote(std::string(ZOLVANE_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                        Quote(dir),
                    &out),
              0)
        << out;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << out;
    ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(dir + "/root"), &out), 0) << out;
    EXPECT_EQ(Shell("env -u DISPLAY " + Quote(dir + "/root/usr/bin/zolvane") + " --version", &out),
              0);
    EXPECT_EQ(out, std::string("Zolvane ") + ZOLVANE_VERSION + "\n");
    EXPECT_TRUE(fs::is_regular_file(dir + "/root/usr/lib/zolvane/libAquesTalkDa.so"));
    // Its dependencies come from what the program and the speech engine link.
    Shell("dpkg-deb -f " + Quote(deb) + " Depends", &out);
    for (const char* package : {"libqt6widgets6", "libpulse0", "libespeak-ng1"})
        EXPECT_NE(out.find(package), std::string::npos) << out;

    // Installed into a dpkg database of its own and removed, it leaves nothing behind: no
    // maintainer script that would keep it in the "rc" state.
    const std::string db = dir + "/dpkg";
    fs::create_directories(db + "/var/lib/dpkg/info");
    fs::create_directories(db + "/var/lib/dpkg/updates");
    std::ofstream status(db + "/var/lib/dpkg/status");  // empty: no package installed
    status.close();
    const std::string dpkg =
        "dpkg --root=" + Quote(db) + (geteuid() == 0 ? "" : " --force-not-root");
    ASSERT_EQ(Shell(dpkg + " --force-depends -i " + Quote(deb), &out), 0) << out;
    EXPECT_TRUE(fs::is_regular_file(db + "/usr/bin/zolvane"));
    ASSERT_EQ(Shell(dpkg + " -r zolvane", &out), 0) << out;
    Shell("dpkg-query --root=" + Quote(db) + " -W -f='${db:Status-Abbrev}' zolvane", &out);
    EXPECT_EQ(out.find("rc"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(db + "/usr/bin/zolvane"));

    // lintian, where it is installed, has neither an error nor a warning.
    if (Shell("command -v lintian", &out) == 0) {
        Shell("lintian --tag-display-limit 0 " + Quote(deb), &out);
        EXPECT_EQ(out.find("E: "), std::string::npos) << out;
        EXPECT_EQ(out.find("W: "), std::string::npos) << out;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
