// How long the mixer makes its callers wait: a scan without a server and with one, a master
// volume read and write, and an outside change until its event runs; how often the sound
// server's thread wakes while nothing changes; and, with the server stopped (SIGSTOP, as a
// hung sound server behaves), what a Mute click and a slider step cost the window's thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mixer/Mixers.h"
#include "platform/sound/PulseMixer.h"
#include "tests/support/PrivatePulse.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
double TimeMs(F f) {
    const auto start = Clock::now();
    f();
    return Ms(Clock::now() - start);
}

void Report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::printf("| %s (n=%zu) | %.3f ms | %.3f ms | %.3f ms | %.3f ms |\n", what, ms.size(),
                ms.front(), at(0.5), at(0.9), ms.back());
}

long MainLoopWakeups() {
    long total = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "sound-server") continue;  // the program's one sound thread
        std::ifstream status(e.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;

    setenv("PULSE_SERVER", "unix:/nonexistent/zolvane/native", 1);
    {
        TMixer mixer;
        std::printf("| scan without a server (devices: %d) | | %.3f ms | | |\n", mixer.DevCount(),
                    TimeMs([&] { mixer.Scan(); }));
    }

    std::string why;
    auto pulse = PrivatePulse::Start(&why);
    if (!pulse) {
        std::fprintf(stderr, "no private server: %s\n", why.c_str());
        return 1;
    }
    TMixer mixer;
    const double scan = TimeMs([&] { mixer.Scan(); });
    std::printf("| first scan with a server (devices: %d) | | %.3f ms | | |\n", mixer.DevCount(),
                scan);
    std::vector<double> rescans, reads, writes, events;
    for (int i = 0; i < 20; ++i) rescans.push_back(TimeMs([&] { mixer.Scan(); }));
    Report("rescan", rescans);
    for (int i = 0; i < n; ++i) {
        writes.push_back(TimeMs([&] { mixer.SetMasterVolume(i % 2 ? 40 : 60); }));
        reads.push_back(TimeMs([&] { mixer.GetMasterVolume(); }));
    }
    Report("SetMasterVolume (a change each time)", writes);
    Report("GetMasterVolume", reads);

    // From pactl's exit (its change is made by then) to the event handler.
    Clock::time_point changed;
    QEventLoop* waiting = nullptr;
    bool arrived = false;
    mixer.SetOnControlChange([&](QObject*, TMixerDev*, TMixerItem*, TMixerCtrl*) {
        events.push_back(Ms(Clock::now() - changed));
        arrived = true;
        if (waiting) waiting->quit();
    });
    for (int i = 0; i < 20; ++i) {
        arrived = false;
        pulse->Pactl(std::string("set-sink-volume @DEFAULT_SINK@ ") + (i % 2 ? "30%" : "70%"));
        changed = Clock::now();
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        if (!arrived) loop.exec();
        waiting = nullptr;
    }
    Report("outside change to event, after pactl returns", events);

    const long before = MainLoopWakeups();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("server thread wake-ups in 2 s without changes: %ld\n", MainLoopWakeups() - before);

    // What the window's two handlers call: the Mute box's click sets the mute it shows, a
    // slider step sets the next volume.
    const int stopped = argc > 2 ? std::atoi(argv[2]) : 20;
    mixer.SetOnControlChange({});
    bool mute = mixer.GetMasterMute();
    int volume = 50;
    pulse->Pause();
    std::vector<double> clicks, steps;
    int failures = 0;
    for (int i = 0; i < stopped; ++i) {
        mute = !mute;
        volume += i % 2 ? -1 : 1;
        clicks.push_back(TimeMs([&] {
            try {
                mixer.SetMasterMute(mute);
            } catch (const EMixerError&) {
                ++failures;
            }
        }));
        steps.push_back(TimeMs([&] {
            try {
                mixer.SetMasterVolume(volume);
            } catch (const EMixerError&) {
                ++failures;
            }
        }));
    }
    Report("server stopped: Mute click (SetMasterMute)", clicks);
    Report("server stopped: slider step (SetMasterVolume)", steps);
    std::printf("calls that failed with the server stopped: %d of %d\n", failures, 2 * stopped);

    // Once the server runs again, the sink follows the controls.
    const auto resumed = Clock::now();
    pulse->Resume();
    const bool answered =
        dynamic_cast<TPulseMixer&>(MixerBackend()).FinishWrites(5 * PA_USEC_PER_SEC);
    const double follow = Ms(Clock::now() - resumed);
    std::string sinkMute, sinkVolume;
    pulse->Pactl("get-sink-mute zolvane_test", &sinkMute);
    pulse->Pactl("get-sink-volume zolvane_test", &sinkVolume);
    const bool follows = answered && sinkMute.find(mute ? "yes" : "no") != std::string::npos &&
                         sinkVolume.find(" " + std::to_string(volume) + "% ") != std::string::npos;
    std::printf("server continued: writes answered after %.3f ms; the sink follows: %s\n", follow,
                follows ? "yes" : "no");
    return 0;
}
