// The window read as a stranger reads it: the program counts down on a virtual display and
// its big display and time entry are read back from the screen by OCR, at the scale factors
// of common screens and in a dark palette. Nothing of the program's own drawing code is used
// to judge what it drew.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PrivatePulse.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const QString kDigits = QStringLiteral("0123456789:");
constexpr int kTotal = 5 * 60;  // the countdown started: 00:05:00

struct Look {
    const char* name;
    const char* scale;  // QT_SCALE_FACTOR
    bool dark;
};

std::string Name(const testing::TestParamInfo<Look>& info) { return info.param.name; }
void PrintTo(const Look& look, std::ostream* out) { *out << look.name; }

double Since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// "hh:mm:ss" as seconds, or -1.
int Seconds(const QString& text) {
    static const QRegularExpression time(
        QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9])$"));
    const QRegularExpressionMatch m = time.match(text);
    if (!m.hasMatch()) return -1;
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
}

// The big display, found by its blink colour: the box of the pure yellow pixels.
std::optional<QRect> BlinkingDisplay(const QImage& shot) {
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xffffff) == 0xffff00) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return std::nullopt;
    return box;
}

// A dark colour scheme as the desktop keeps it; Qt's own desktop theme reads it.
void WriteDarkScheme(const std::string& configHome) {
    fs::create_directories(configHome);
    std::ofstream(configHome + "/kdeglobals")
        << "[Colors:Window]\nBackgroundNormal=49,54,59\nForegroundNormal=239,240,241\n"
           "[Colors:Button]\nBackgroundNormal=49,54,59\nForegroundNormal=239,240,241\n"
           "[Colors:View]\nBackgroundNormal=35,38,41\nForegroundNormal=239,240,241\n"
           "[Colors:Selection]\nBackgroundNormal=61,174,233\nForegroundNormal=252,252,252\n";
}

class ScreenRead : public testing::TestWithParam<Look> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "tesseract", "pulseaudio"})
            if (RunShell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " missing";
        std::string error;
        display_ = VirtualDisplay::Start(false, &error);
        ASSERT_NE(display_, nullptr) << error;
        pulse_ = PrivatePulse::Start(&error);
        ASSERT_NE(pulse_, nullptr) << error;
        reader_ = ScreenReader::Open(display_->Name(), &error);
        ASSERT_NE(reader_, nullptr) << error;
        dir_ = MakeProgramHome(ZOLVANE_BIN_DIR, "zolvane-screen");
        ASSERT_FALSE(dir_.empty()) << "no program folder";
    }
    void TearDown() override {
        StopProcess(program_);
        reader_.reset();
        pulse_.reset();
        display_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    std::vector<std::string> Environment(const Look& look) const {
        std::vector<std::string> env = {
            "DISPLAY=" + display_->Name(), "PULSE_SERVER=" + pulse_->Server(),
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb",
            std::string("QT_SCALE_FACTOR=") + look.scale,
            // The time entry's format follows the locale: two-digit hours here.
            "LC_ALL=C.UTF-8",
            // No session bus to be started for the program and left behind.
            "DBUS_SESSION_BUS_ADDRESS=disabled:", "XDG_CONFIG_HOME=" + dir_ + "/config"};
        if (look.dark) {
            WriteDarkScheme(dir_ + "/config");
            env.insert(env.end(), {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"});
        }
        return env;
    }

    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<PrivatePulse> pulse_;
    std::unique_ptr<ScreenReader> reader_;
    std::string dir_;
    pid_t program_ = -1;
};

TEST_P(ScreenRead, BigDisplayAndTimeEntryReadAsTheCountdown) {
    const Look look = GetParam();
    const auto launched = Clock::now();
    program_ = SpawnProcess({dir_ + "/bin/zolvane", "--start", "00:05:00"}, Environment(look));
    const xcb_window_t window = reader_->WaitForWindow(QStringLiteral("Zolvane"), 15s);
    ASSERT_NE(window, 0u) << "the window did not come up";
    const auto mapped = Clock::now();
    reader_->WatchRepaints(window);

    // Every new picture of the display is kept with its time and read only afterwards: a
    // reading takes tesseract up to seconds on a loaded machine, and seconds shown meanwhile
    // would be missed.
    struct Frame {
        QImage display;
        Clock::time_point taken, captured;
    };
    std::optional<QRect> lamp;
    std::optional<Clock::time_point> found;
    std::vector<Frame> frames;
    QImage first;
    const auto deadline = mapped + 10s;
    while (Clock::now() < deadline && (!found || Clock::now() < *found + 3500ms)) {
        if (!reader_->WaitForRepaint(3s)) break;
        const auto shotTaken = Clock::now();
        const QImage shot = reader_->Capture(window);
        ASSERT_FALSE(shot.isNull()) << "no picture of the window";
        if (!lamp && !(lamp = BlinkingDisplay(shot))) continue;
        if (!found) {
            found = shotTaken;
            first = shot;
        }
        const QImage display = shot.copy(*lamp);
        // Another part of the window was repainted, or the same second blinked.
        if (!frames.empty() && display == frames.back().display) continue;
        frames.push_back({display, shotTaken, Clock::now()});
    }
    ASSERT_TRUE(lamp) << "the display never showed its blink colour";
    const double k = lamp->width() / 320.0;  // the display is 320 pixels wide unscaled
    ASSERT_NEAR(k, std::stod(look.scale), 0.05) << "display found at the wrong size";
    if (look.dark) {
        // The window behind the controls, just below the display.
        const QColor window = first.pixelColor(lamp->left() + 2, lamp->bottom() + int(4 * k));
        EXPECT_LT(window.lightness(), 96) << "the dark palette was not taken";
    }
    // The time entry's text, inside its frame and left of its up and down buttons.
    const QRect field(lamp->left() + int(8 * k), lamp->top() + int(88 * k), int(217 * k),
                      int(52 * k));
    const QString entry = ScreenReader::Read(
        first, field.adjusted(int(4 * k), int(4 * k), -int(22 * k), -int(4 * k)), kDigits);
    EXPECT_EQ(entry.toStdString(), "00:05:00");

    std::vector<int> readings;
    for (const Frame& frame : frames) {
        const QString text = ScreenReader::Read(frame.display, frame.display.rect(), kDigits);
        const int left = Seconds(text);
        ASSERT_GE(left, 0) << "the display reads \"" << text.toStdString() << "\"";
        // Ticks come once a second from the start, which lies between launch and map.
        const int ticks = kTotal - left;
        EXPECT_GE(ticks, int(std::floor(Since(mapped, frame.taken))) - 2) << text.toStdString();
        EXPECT_LE(ticks, int(std::ceil(Since(launched, frame.captured))) + 1) << text.toStdString();
        if (readings.empty() || readings.back() != left) readings.push_back(left);
    }
    ASSERT_GE(readings.size(), 2u) << "the display did not count";
    for (size_t i = 1; i < readings.size(); ++i)
        EXPECT_EQ(readings[i], readings[i - 1] - 1) << "seconds skipped or going back";
}

INSTANTIATE_TEST_SUITE_P(Looks, ScreenRead,
                         testing::Values(Look{"Scale1", "1", false}, Look{"Scale1_5", "1.5", false},
                                         Look{"Scale2", "2", false}, Look{"Dark", "1", true}),
                         Name);

}  // namespace
