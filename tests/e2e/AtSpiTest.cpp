// The running program as a screen reader sees it through at-spi2: a private session bus, the
// at-spi bus launcher on it, the program with accessibility switched on, and a reader in
// Python (pyatspi) that lists the accessible tree and drives a countdown through it: the
// time entry's value set, the start button pressed, the events of the display recorded.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/DesktopBus.h"
#include "tests/support/Japanese.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kLauncher = "/usr/libexec/at-spi-bus-launcher";
const std::string kReader = ZOLVANE_SOURCE_DIR "/tests/e2e/atspi-reader.py";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class AtSpi : public testing::Test {
protected:
    void SetUp() override {
        if (RunShell(kPython + " -c 'import pyatspi' && echo ok").empty())
            GTEST_SKIP() << "python3-pyatspi missing";
        if (RunShell("command -v " + kLauncher).empty()) GTEST_SKIP() << kLauncher << " missing";
        std::string error;
        display_ = VirtualDisplay::Start(false, &error);
        if (!display_) GTEST_SKIP() << error;
        home_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-atspi");
        ASSERT_FALSE(home_.empty());
        bus_ = PrivateBus::Start(home_ + "/runtime", &error);
        if (!bus_) GTEST_SKIP() << error;
        launcher_ = SpawnProcess({kLauncher, "--launch-immediately"}, Env());
        ASSERT_EQ(Python("--wait-for-bus"), "ready\n");
    }
    void TearDown() override {
        StopProcess(program_);
        // The launcher takes its accessibility bus down with it, and the registry daemon
        // that bus started ends with the session bus.
        StopProcess(launcher_);
        bus_.reset();
        display_.reset();
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    std::vector<std::string> Env() const {
        return {"DISPLAY=" + display_->Name(), bus_->Environment(),
                "XDG_RUNTIME_DIR=" + home_ + "/runtime"};
    }
    std::string Python(const std::string& args) const {
        std::string command = "env";
        for (const std::string& e : Env()) command += " " + Quoted(e);
        return RunShell(command + " timeout 60 " + kPython + " " + kReader + " " + args);
    }

    std::unique_ptr<VirtualDisplay> display_;
    std::string home_;
    std::unique_ptr<PrivateBus> bus_;
    pid_t launcher_ = -1;
    pid_t program_ = -1;
};

TEST_F(AtSpi, ScreenReaderReadsJapaneseNamesAndHearsTheCountdownsNews) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
                           "PULSE_SERVER=unix:" + home_ + "/runtime/no-sound-server"});
    program_ = SpawnProcess({home_ + "/bin/zolvane"}, env);
    ASSERT_EQ(display_->WaitForWindows("^Zolvane$", 1, 10).size(), 1u) << "no window";

    const std::string out = Python("zolvane");
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    ASSERT_FALSE(result.isEmpty()) << out;
    ASSERT_FALSE(result.contains("error")) << result["error"].toString().toStdString();

    // Every control on show carries a Japanese name; the main ones as the user knows them,
    // the value controls with their values.
    std::map<std::pair<QString, QString>, QJsonObject> tree;
    const QStringList controls = {"push button", "check box",  "slider",   "spin button",
                                  "label",       "status bar", "menu bar", "menu item"};
    for (const QJsonValue& v : result["tree"].toArray()) {
        const QJsonObject o = v.toObject();
        const QString role = o["role"].toString(), name = o["name"].toString();
        tree.emplace(std::make_pair(role, name), o);
        if (controls.contains(role) && o["showing"].toBool()) {
            EXPECT_TRUE(HasJapanese(name))
                << role.toStdString() << " '" << name.toStdString() << "'";
        }
    }
    const auto expectNode = [&tree](const char* role, const char* name) -> QJsonObject {
        const auto it = tree.find({role, name});
        EXPECT_NE(it, tree.end()) << role << " " << name;
        return it == tree.end() ? QJsonObject() : it->second;
    };
    expectNode("status bar", "残り時間 00:00:00");
    expectNode("push button", "スタート");
    expectNode("check box", "消音");
    expectNode("label", "スタート～ 00:00:00");
    expectNode("popup menu", "ファイル(F)");
    EXPECT_EQ(expectNode("spin button", "カウントダウントータル時間")["value"].toArray(),
              (QJsonArray{1.0, 0.0, 86399.0}));
    EXPECT_EQ(expectNode("slider", "音量")["value"].toArray(), (QJsonArray{50.0, 0.0, 100.0}));

    // The value set through at-spi is what the entry shows, and the countdown ran from it.
    EXPECT_EQ(result["steps"].toArray(),
              (QJsonArray{"set 00:01:06", "after minute ahead: 残り時間 00:01:05", "set 00:00:06",
                          "after final warning: 残り時間 00:00:05"}));

    // The display told its news once at each moment; its name followed the seconds.
    QStringList news, names;
    for (const QJsonValue& v : result["events"].toArray()) {
        const QJsonObject e = v.toObject();
        if (e["role"] != "status bar" || !e["name"].toString().startsWith("残り時間")) continue;
        if (e["type"].toString().endsWith("accessible-description") &&
            !e["description"].toString().isEmpty())
            news << e["description"].toString();
        if (e["type"].toString().endsWith("accessible-name")) names << e["name"].toString();
    }
    EXPECT_EQ(news, (QStringList{"まもなく残り時間は0時間1分になります", "まもなく終了します"}));
    // And a notification appeared with it, which screen readers speak wherever the focus is.
    QStringList notices;
    for (const QJsonValue& v : result["events"].toArray()) {
        const QJsonObject e = v.toObject();
        if (e["role"] == "notification" && e["type"] == "object:state-changed:showing" &&
            e["detail"].toInt() == 1)
            notices << e["name"].toString();
    }
    EXPECT_EQ(notices, news);
    EXPECT_TRUE(names.contains("残り時間 00:01:05")) << names.join(", ").toStdString();
}

}  // namespace
