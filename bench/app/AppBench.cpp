// The program as a user runs it: how fast its window comes up, how much memory it holds, and
// what it costs while it waits and while it counts down. Everything runs on a virtual
// display of its own with a tray host, against a private sound server; the program runs
// from a copy of its folder with a settings file of ours.
//
// usage: app_bench [starts=10]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/AudioAnalysis.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTitle = "Zolvane";
// Where the settings file puts the window, and the Start button's centre in it (the button
// is 240,104 81x41 in the client area, below a 22-pixel menu bar).
constexpr int kLeft = 100, kTop = 200;
constexpr int kStartX = 280, kStartY = 22 + 124;
// Goals.
constexpr double kRssGoalMb = 40, kStartGoalMs = 150, kIdleWakeGoal = 2, kCountCpuGoal = 0.5;
constexpr double kIdleCpuGoal = 0.1;  // "about none": under 1 ms of CPU a second

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Sec(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Ends what this run started; set once the servers are up.
std::function<void()> gCleanUp;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "app_bench: %s\n", why.c_str());
    if (auto cleanUp = std::exchange(gCleanUp, nullptr)) cleanUp();
    std::exit(1);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after "Key:" in a /proc status file, or 0.
long StatusField(const std::string& status, const char* key) {
    const size_t pos = status.find(std::string("\n") + key + ":");
    return pos == std::string::npos ? 0 : std::atol(status.c_str() + pos + std::strlen(key) + 2);
}

// --- The program's counters ---------------------------------------------------------------

struct ThreadCounters {
    std::string name;
    long voluntary = 0, involuntary = 0;
    double cpuNs = 0;  // schedstat run time
};

struct Sample {
    Clock::time_point at;
    double cpuTicks = 0;  // utime + stime of the whole process, threads that ended included
    long rssKb = 0, hwmKb = 0;
    long anonKb = 0, fileKb = 0, shmemKb = 0;  // the parts of VmRSS
    long pssKb = 0;  // shared pages divided among the processes that map them
    std::map<int, ThreadCounters> threads;
};

Sample Take(pid_t pid) {
    Sample s;
    s.at = Clock::now();
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string stat = ReadFile(proc / "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) Fail("the program is gone");
    std::istringstream fields(stat.substr(paren + 2));
    std::vector<std::string> f;
    for (std::string t; fields >> t;) f.push_back(t);
    s.cpuTicks = std::atof(f.at(11).c_str()) + std::atof(f.at(12).c_str());  // fields 14, 15
    const std::string status = "\n" + ReadFile(proc / "status");
    s.rssKb = StatusField(status, "VmRSS");
    s.hwmKb = StatusField(status, "VmHWM");
    s.anonKb = StatusField(status, "RssAnon");
    s.fileKb = StatusField(status, "RssFile");
    s.shmemKb = StatusField(status, "RssShmem");
    s.pssKb = StatusField("\n" + ReadFile(proc / "smaps_rollup"), "Pss");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc / "task", ec)) {
        ThreadCounters t;
        t.name = ReadFile(e.path() / "comm");
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        const std::string ts = "\n" + ReadFile(e.path() / "status");
        t.voluntary = StatusField(ts, "voluntary_ctxt_switches");
        t.involuntary = StatusField(ts, "nonvoluntary_ctxt_switches");
        t.cpuNs = std::atof(ReadFile(e.path() / "schedstat").c_str());
        s.threads[std::atoi(e.path().filename().c_str())] = t;
    }
    return s;
}

struct ThreadDelta {
    std::string name;
    double voluntary = 0, involuntary = 0, cpuMs = 0;
    bool started = false, ended = false;  // within the span
};

// What happened between two samples.
struct Span {
    double seconds = 0;
    double cpuMsTicks = 0;  // from utime + stime (10 ms steps)
    double cpuMsSched = 0;  // from the threads' run times (ns)
    double voluntary = 0, involuntary = 0;
    std::map<int, ThreadDelta> threads;

    double CpuPercent() const { return cpuMsSched / 10 / seconds; }
    double CpuPercentTicks() const { return cpuMsTicks / 10 / seconds; }
    double WakeupsPerSecond() const { return (voluntary + involuntary) / seconds; }
};

Span Between(const Sample& a, const Sample& b) {
    Span s;
    s.seconds = Sec(b.at - a.at);
    s.cpuMsTicks = (b.cpuTicks - a.cpuTicks) * 1000.0 / sysconf(_SC_CLK_TCK);
    for (const auto& [tid, end] : b.threads) {
        ThreadDelta d;
        d.name = end.name;
        auto it = a.threads.find(tid);
        const ThreadCounters zero;
        const ThreadCounters& begin = it == a.threads.end() ? zero : it->second;
        d.started = it == a.threads.end();
        d.voluntary = end.voluntary - begin.voluntary;
        d.involuntary = end.involuntary - begin.involuntary;
        d.cpuMs = (end.cpuNs - begin.cpuNs) / 1e6;
        s.voluntary += d.voluntary;
        s.involuntary += d.involuntary;
        s.cpuMsSched += d.cpuMs;
        s.threads[tid] = d;
    }
    for (const auto& [tid, begin] : a.threads)
        if (!b.threads.count(tid)) {
            ThreadDelta d;
            d.name = begin.name;
            d.ended = true;
            s.threads[tid] = d;
        }
    return s;
}

// The resident size of each mapped file (and of [heap], anonymous maps as one), largest first.
std::vector<std::pair<long, std::string>> LargestMappings(pid_t pid, size_t count) {
    std::map<std::string, long> rss;
    std::istringstream smaps(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            // "start-end perms offset dev inode   path"
            std::istringstream f(line);
            std::string field;
            for (int i = 0; i < 5; ++i) f >> field;
            std::getline(f >> std::ws, name);
            if (name.empty()) name = "(anonymous)";
        } else if (line.rfind("Rss:", 0) == 0) {
            rss[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [n, kb] : rss) sorted.emplace_back(kb, n);
    std::sort(sorted.rbegin(), sorted.rend());
    if (sorted.size() > count) sorted.resize(count);
    return sorted;
}

// --- The display --------------------------------------------------------------------------

class Display {
public:
    explicit Display(const std::string& name) {
        c_ = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) Fail("cannot connect to " + name);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // Top-level windows are the root's children (there is no window manager): their
        // maps and unmaps come to us.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = Atom("_NET_WM_NAME");
        xcb_flush(c_);
    }
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Throws away the events seen so far.
    void Drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
    }

    // Waits for a top-level window with this title to be mapped; returns it and the moment
    // its map came in, or 0 when 'alive' turns false or the deadline passes.
    xcb_window_t WaitForMap(const std::string& title, Clock::time_point deadline,
                            const std::function<bool()>& alive, Clock::time_point* mappedAt) {
        while (Clock::now() < deadline && alive()) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const auto at = Clock::now();
                xcb_window_t window = 0;
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                free(e);
                if (window && Title(window) == title) {
                    *mappedAt = at;
                    return window;
                }
            }
            if (xcb_connection_has_error(c_)) Fail("lost the display");
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return 0;
    }

    std::string Title(xcb_window_t window) {
        for (xcb_atom_t atom : {netWmName_, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            auto* reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr);
            if (!reply) continue;
            std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
            free(reply);
            if (!text.empty()) return text;
        }
        return {};
    }

    bool Viewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    bool Position(xcb_window_t window, int* x, int* y) {
        auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (!reply) return false;
        *x = reply->x;
        *y = reply->y;
        free(reply);
        return true;
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
};

// --- Reporting ----------------------------------------------------------------------------

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Verdict(bool met) { return met ? "met" : "**missed**"; }

double Mb(long kb) { return kb / 1024.0; }

// Whether a tick tone (440 or 880 Hz) starts within 0.3 s of 'at'.
bool TickNear(const std::vector<float>& s, int rate, double at) {
    for (double t = at - 0.3; t < at + 0.3; t += 0.01)
        for (double f : {440.0, 880.0})
            if (ToneAmplitude(s, rate, t, t + 0.02, f) > 0.1) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    for (const char* tool : {"Xvfb", "xdotool", "trayer", "pulseaudio", "parec"})
        if (RunShell(std::string("command -v ") + tool).empty())
            Fail(std::string(tool) + " missing");
    signal(SIGPIPE, SIG_IGN);

    // The program folder, copied so that its settings file is ours.
    char tmpl[] = "/tmp/zolvane-appbench-XXXXXX";
    if (!mkdtemp(tmpl)) Fail("mkdtemp failed");
    const std::string dir = tmpl;
    fs::create_directories(dir + "/runtime");
    fs::permissions(dir + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy(ZOLVANE_BIN_DIR, dir + "/bin", fs::copy_options::recursive);
    if (!fs::exists(dir + "/bin/zolvane")) Fail(std::string("no zolvane in ") + ZOLVANE_BIN_DIR);

    pid_t xvfb = -1, trayer = -1, program = -1;
    std::unique_ptr<PrivatePulse> pulse;
    const auto cleanUp = [&] {
        StopProcess(program);
        pulse.reset();
        StopProcess(trayer);
        StopProcess(xvfb);
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    gCleanUp = cleanUp;

    // The display: Xvfb picks a free number and tells us when it is ready.
    int fds[2];
    if (pipe(fds) != 0) Fail("pipe failed");
    xvfb = SpawnProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1024x768x24", "-nolisten", "tcp"},
                        {}, {}, fds[1]);
    close(fds[1]);
    std::string number;
    {
        pollfd p{fds[0], POLLIN, 0};
        char ch;
        while (poll(&p, 1, 5000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        close(fds[0]);
    }
    if (number.empty()) Fail("Xvfb did not start");
    const std::string display = ":" + number;
    const auto X = [&](const std::string& command) {
        return RunShell("DISPLAY=" + display + " " + command);
    };

    auto x = std::make_unique<Display>(display);
    trayer =
        SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                      "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
                     {"DISPLAY=" + display});
    for (int i = 0; i < 100 && X("xdotool search --name '^panel$'").empty(); ++i) Sleep(0.05);
    std::string error;
    pulse = PrivatePulse::Start(&error);
    if (!pulse) Fail("no sound server: " + error);
    pulse->Pactl(std::string("set-sink-volume ") + PrivatePulse::kSink + " 80%");

    const auto writeIni = [&](const std::string& before) {
        std::ofstream ini(dir + "/bin/zolvane.Ini");
        ini << "[Window]\nLeft=" << kLeft << "\nTop=" << kTop
            << "\n[SaundSeting]\nMastarVolume=100\nMastarVolumeMute=0\n"
               "[SettingTimeBefore]\nSettingTimeBefore="
            << before << "\n";
    };
    const auto launch = [&] {
        return SpawnProcess({dir + "/bin/zolvane"},
                            {"DISPLAY=" + display, "PULSE_SERVER=" + pulse->Server(),
                             "XDG_RUNTIME_DIR=" + dir + "/runtime", "QT_QPA_PLATFORM=xcb"});
    };
    const auto alive = [&] {
        if (program > 0 && ProcessExited(program)) program = -1;
        return program > 0;
    };

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const double loadBefore = load[0];

    // Start-up: exec to the main window's map. The first start warms the caches (fonts,
    // libraries) and is reported apart.
    std::vector<double> startMs;
    double coldMs = 0;
    for (int i = 0; i <= starts; ++i) {
        writeIni("00:00:01");
        x->Drain();
        const auto t0 = Clock::now();
        program = launch();
        Clock::time_point mapped;
        if (!x->WaitForMap(kTitle, t0 + std::chrono::seconds(10), alive, &mapped))
            Fail("start " + std::to_string(i) + ": the window did not come up");
        if (i == 0)
            coldMs = Ms(mapped - t0);
        else
            startMs.push_back(Ms(mapped - t0));
        Sleep(0.3);  // let it finish starting before it is ended
        StopProcess(program);
    }

    // One session: start-up settles, idle with the window shown, idle hidden in the tray,
    // then a five-minute countdown for 20 seconds.
    writeIni("00:05:00");
    x->Drain();
    const auto launched = Clock::now();
    program = launch();
    Clock::time_point mapped;
    const pid_t sessionPid = program;
    const xcb_window_t window =
        x->WaitForMap(kTitle, launched + std::chrono::seconds(10), alive, &mapped);
    if (!window) Fail("the window did not come up");
    Sleep(3.0);  // the tray icon docks, the volume is set from the settings
    const Sample settled = Take(program);
    const auto mappings = LargestMappings(program, 10);
    Sleep(10.0);
    const Sample idleEnd = Take(program);
    const Span idle = Between(settled, idleEnd);

    // Hidden: a right click on the tray icon (the tray host's panel holds it alone).
    const std::string tray = X("xdotool search --name '^panel$' getwindowgeometry --shell");
    int tx = 0, ty = 0, tw = 0, th = 0;
    if (tray.find("X=") == std::string::npos ||
        std::sscanf(tray.c_str() + tray.find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &tx, &ty,
                    &tw, &th) != 4)
        Fail("no tray panel");
    const auto click = [&](int cx, int cy, int button) {
        X("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click " +
          std::to_string(button));
    };
    click(tx + tw / 2, ty + th / 2, 3);
    for (int i = 0; i < 100 && x->Viewable(window); ++i) Sleep(0.02);
    const bool hid = !x->Viewable(window);
    Sleep(1.0);
    const Sample hiddenStart = Take(program);
    Sleep(10.0);
    const Sample hiddenEnd = Take(program);
    const Span hidden = Between(hiddenStart, hiddenEnd);
    click(tx + tw / 2, ty + th / 2, 1);
    for (int i = 0; i < 100 && !x->Viewable(window); ++i) Sleep(0.02);
    if (!x->Viewable(window)) Fail("the window did not come back from the tray");
    Sleep(1.0);

    // Counting down: a click on Start, then 20 seconds sampled every second; the sink is
    // recorded to tell that the ticks were really played.
    if (!pulse->StartRecording(44100)) Fail("cannot record the sink");
    const auto recordStart = Clock::now();
    int wx = 0, wy = 0;
    if (!x->Position(window, &wx, &wy)) Fail("no window geometry");
    click(wx + kStartX, wy + kStartY, 1);
    std::vector<Sample> counting{Take(program)};
    const auto clicked = counting.front().at;
    for (int k = 1; k <= 20; ++k) {
        std::this_thread::sleep_until(clicked + std::chrono::seconds(k));
        counting.push_back(Take(program));
    }
    Sleep(0.5);
    const std::vector<float> audio = pulse->StopRecording();
    const int rate = pulse->RecordingRate();
    const Span count = Between(counting.front(), counting.back());
    long countRssMax = 0;
    for (const Sample& s : counting) countRssMax = std::max(countRssMax, s.rssKb);
    const long hwm = counting.back().hwmKb;
    int ticks = 0;
    const double t0 = Sec(clicked - recordStart) + 0.015;
    for (int k = 1; k <= 20; ++k) ticks += TickNear(audio, rate, t0 + k);
    gCleanUp = nullptr;
    cleanUp();

    getloadavg(load, 3);
    const double loadAfter = load[0];

    // --- The report, as Markdown ------------------------------------------------------------
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    utsname u{};
    uname(&u);
    std::printf(
        "Machine: %ld cores (nproc), Linux %s, load average %.1f before, %.1f after. Date: %s.\n\n",
        sysconf(_SC_NPROCESSORS_ONLN), u.release, loadBefore, loadAfter, date);

    const double startMedian = Median(startMs);
    const double idleWake = idle.WakeupsPerSecond();
    std::printf("| figure | measured | goal | |\n|---|---|---|---|\n");
    std::printf(
        "| resident memory after start-up settles (3 s after the map) | %.1f MiB | <= %.0f MiB | "
        "%s "
        "|\n",
        Mb(settled.rssKb), kRssGoalMb, Verdict(Mb(settled.rssKb) <= kRssGoalMb).c_str());
    std::printf("| resident memory idle (after 10 s) | %.1f MiB | <= %.0f MiB | %s |\n",
                Mb(idleEnd.rssKb), kRssGoalMb, Verdict(Mb(idleEnd.rssKb) <= kRssGoalMb).c_str());
    std::printf(
        "| resident memory counting down (largest of 21 samples) | %.1f MiB | <= %.0f MiB | %s |\n",
        Mb(countRssMax), kRssGoalMb, Verdict(Mb(countRssMax) <= kRssGoalMb).c_str());
    std::printf(
        "| peak resident memory (VmHWM) after the countdown | %.1f MiB | <= %.0f MiB | %s |\n",
        Mb(hwm), kRssGoalMb, Verdict(Mb(hwm) <= kRssGoalMb).c_str());
    std::sort(startMs.begin(), startMs.end());
    std::printf(
        "| exec to main window mapped, median of %d (min %.0f, max %.0f) | %.0f ms | <= %.0f ms | "
        "%s |\n",
        starts, startMs.front(), startMs.back(), startMedian, kStartGoalMs,
        Verdict(startMedian <= kStartGoalMs).c_str());
    std::printf("| exec to main window mapped, first start (caches cold) | %.0f ms | | |\n",
                coldMs);
    std::printf(
        "| idle CPU, window shown, 10 s | %.3f %% (%.1f ms; ticks: %.0f ms) | ~0 (<= 0.1 %%) | %s "
        "|\n",
        idle.CpuPercent(), idle.cpuMsSched, idle.cpuMsTicks,
        Verdict(idle.CpuPercent() <= kIdleCpuGoal).c_str());
    std::printf(
        "| idle wake-ups, window shown, 10 s | %.1f /s (%.0f voluntary, %.0f involuntary) | <= "
        "%.0f /s | %s |\n",
        idleWake, idle.voluntary, idle.involuntary, kIdleWakeGoal,
        Verdict(idleWake <= kIdleWakeGoal).c_str());
    std::printf(
        "| idle CPU, hidden in the tray, 10 s%s | %.3f %% (%.1f ms) | ~0 (<= 0.1 %%) | %s |\n",
        hid ? "" : " (did not hide)", hidden.CpuPercent(), hidden.cpuMsSched,
        Verdict(hidden.CpuPercent() <= kIdleCpuGoal).c_str());
    std::printf("| idle wake-ups, hidden in the tray, 10 s | %.1f /s | <= %.0f /s | %s |\n",
                hidden.WakeupsPerSecond(), kIdleWakeGoal,
                Verdict(hidden.WakeupsPerSecond() <= kIdleWakeGoal).c_str());
    std::printf(
        "| CPU counting down, 20 s from the click | %.3f %% of a core (%.1f ms; ticks: %.0f ms) | "
        "<= %.1f %% | %s |\n",
        count.CpuPercent(), count.cpuMsSched, count.cpuMsTicks, kCountCpuGoal,
        Verdict(count.CpuPercent() <= kCountCpuGoal).c_str());
    std::printf(
        "| wake-ups counting down, 20 s | %.1f /s (%.0f voluntary, %.0f involuntary) | | |\n",
        count.WakeupsPerSecond(), count.voluntary, count.involuntary);
    std::printf(
        "\nResident memory after start-up, by kind: %.1f MiB anonymous, %.1f MiB file-backed, "
        "%.1f MiB shared memory; proportional share (Pss) %.1f MiB. Largest parts:\n\n| mapping | "
        "resident |\n|---|---|\n",
        Mb(settled.anonKb), Mb(settled.fileKb), Mb(settled.shmemKb), Mb(settled.pssKb));
    for (const auto& [kb, name] : mappings)
        std::printf("| %s | %.1f MiB |\n", name.c_str(), Mb(kb));
    std::printf("\nTicks heard on the sink during the countdown: %d of 20.\n", ticks);

    std::printf("\nCPU per second of the countdown (ms): ");
    for (size_t k = 1; k < counting.size(); ++k)
        std::printf("%s%.1f", k > 1 ? " " : "", Between(counting[k - 1], counting[k]).cpuMsSched);
    std::printf(
        "\n\nBy thread: wake-ups per second (voluntary + involuntary context switches in the "
        "span), CPU time in the span:\n\n");
    std::printf(
        "| thread | idle, shown (10 s) | idle, hidden (10 s) | counting down (20 s) |\n"
        "|---|---|---|---|\n");
    std::set<int> tids;
    for (const Span* s : {&idle, &hidden, &count})
        for (const auto& [tid, d] : s->threads) tids.insert(tid);
    const auto cell = [](const Span& s, int tid) {
        auto it = s.threads.find(tid);
        if (it == s.threads.end()) return std::string("-");
        const ThreadDelta& d = it->second;
        if (d.ended) return std::string("ended");
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.1f /s (%.0f+%.0f), %.1f ms%s",
                      (d.voluntary + d.involuntary) / s.seconds, d.voluntary, d.involuntary,
                      d.cpuMs, d.started ? ", new" : "");
        return std::string(buf);
    };
    for (int tid : tids) {
        std::string name;
        for (const Span* s : {&idle, &hidden, &count})
            if (auto it = s->threads.find(tid); it != s->threads.end()) name = it->second.name;
        std::printf("| %s (%s) | %s | %s | %s |\n", name.c_str(),
                    tid == sessionPid ? "main" : std::to_string(tid).c_str(),
                    cell(idle, tid).c_str(), cell(hidden, tid).c_str(), cell(count, tid).c_str());
    }
    return 0;
}
