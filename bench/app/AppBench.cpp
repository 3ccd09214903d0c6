// The program as a user runs it: how fast its window comes up, how much memory it holds, and
// what it costs while it waits and while it counts down, each figure beside the same figure
// of a floor: a bare Qt window of the same size whose one label changes once a second
// (app_floor). Everything runs on a virtual display of its own with a tray host, against a
// private sound server; the program runs from a copy of its folder with a settings file of
// ours.
//
// usage: app_bench [starts=10] [--program=DIR] [--starts-only] [--attach=PHASE:COMMAND]...
//   --starts-only: the start-up figures alone, each start's time listed.
//   --program: the program's folder (another build's bin, to set two builds side by side);
//   the build's own by default.
//   PHASE is idle, hidden or count; COMMAND (run by sh, "{pid}" replaced by the program's
//   process id) runs for the length of that phase and is ended with SIGINT, e.g.
//   --attach='count:perf record -e cpu-clock -g -o /tmp/count.data -p {pid}'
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
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTitle = "Zolvane";
// Where the settings file puts the window, and the Start button's centre in it (the button
// is 240,104 81x41 in the client area, below a 22-pixel menu bar); the time entry's text
// (8,88 217x52) and the lamp (0,0 320x80) likewise.
constexpr int kLeft = 100, kTop = 200;
constexpr int kMenuBar = 22;
constexpr int kStartX = 280, kStartY = kMenuBar + 124;
constexpr int kEntryX = 100, kEntryY = kMenuBar + 114;
constexpr int kLampX = 0, kLampY = kMenuBar, kLampWidth = 320, kLampHeight = 80;
// Goals. CPU is held against the floor's idle and shown, start-up against the floor's.
constexpr double kRssGoalMb = 37, kStartFloorRatio = 1.8, kIdleWakeGoal = 2;
constexpr double kIdleCpuFloorRatio = 1.5;
constexpr double kCountCpuFloorRatio = 1.5, kCountWakeGoal = 10;
// Counting down with the window focused (the time entry has the focus) against unfocused.
constexpr double kFocusedRatio = 1.1;
// Hidden, the status clock needs its timer thread and the main thread once a second.
constexpr double kHiddenWakeGoal = 2;
// A repaint of the smallest status panel sends its 115x19 pixels to the X server (8.5 KiB);
// a hidden program writes only the few bytes of its threads' hand-overs.
constexpr double kPaintedBytesPerSecond = 1024;
// The length of each counting-down phase, in ticks.
constexpr int kCountSeconds = 20;
// "00:05:00" in the lamp's 80-pixel digits is some 5000 dark pixels; a blank lamp none.
constexpr int kDigitInk = 500;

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
    long pssKb = 0;           // shared pages divided among the processes that map them
    double writtenBytes = 0;  // wchar: bytes passed to write() and the like, all descriptors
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
    s.writtenBytes = double(StatusField("\n" + ReadFile(proc / "io"), "wchar"));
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
    double writtenBytes = 0;
    std::map<int, ThreadDelta> threads;

    double CpuPercent() const { return cpuMsSched / 10 / seconds; }
    double WrittenPerSecond() const { return writtenBytes / seconds; }
    double CpuPercentTicks() const { return cpuMsTicks / 10 / seconds; }
    double WakeupsPerSecond() const { return (voluntary + involuntary) / seconds; }
};

// Two spans as one, for the totals (not the threads).
Span Joined(const Span& a, const Span& b) {
    Span s;
    s.seconds = a.seconds + b.seconds;
    s.cpuMsTicks = a.cpuMsTicks + b.cpuMsTicks;
    s.cpuMsSched = a.cpuMsSched + b.cpuMsSched;
    s.voluntary = a.voluntary + b.voluntary;
    s.involuntary = a.involuntary + b.involuntary;
    s.writtenBytes = a.writtenBytes + b.writtenBytes;
    return s;
}

Span Between(const Sample& a, const Sample& b) {
    Span s;
    s.seconds = Sec(b.at - a.at);
    s.cpuMsTicks = (b.cpuTicks - a.cpuTicks) * 1000.0 / sysconf(_SC_CLK_TCK);
    s.writtenBytes = b.writtenBytes - a.writtenBytes;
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

    bool Geometry(xcb_window_t window, int* width, int* height) {
        auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (!reply) return false;
        *width = reply->width;
        *height = reply->height;
        free(reply);
        return true;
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

    // Which pixels of the rectangle are dark (text on the lamp's light colours), one byte each,
    // as the X server holds them: what the user sees, not what the program meant to draw.
    std::vector<uint8_t> Ink(xcb_window_t window, int x, int y, int width, int height) {
        auto* reply =
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x),
                                              int16_t(y), uint16_t(width), uint16_t(height), ~0u),
                                nullptr);
        std::vector<uint8_t> ink;
        if (!reply) return ink;
        const uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        // Depth 24 comes as 32 bits a pixel, blue first.
        if (length >= width * height * 4) {
            ink.resize(size_t(width) * height);
            for (int i = 0; i < width * height; ++i) {
                const uint8_t* px = data + 4 * i;
                const int luma = (px[2] * 299 + px[1] * 587 + px[0] * 114) / 1000;
                ink[i] = luma < 96;
            }
        }
        free(reply);
        return ink;
    }

    xcb_window_t Focus() {
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_NONE);
        free(reply);
        return focus;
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

// A command run beside one phase of the session (a profiler attached to the program).
struct Attachment {
    std::string phase, command;
};

// Starts the commands given for 'phase'; the returned function ends them.
std::function<void()> Attach(const std::vector<Attachment>& attachments, const std::string& phase,
                             pid_t pid) {
    std::vector<pid_t> started;
    for (const Attachment& a : attachments) {
        if (a.phase != phase) continue;
        std::string command = a.command;
        for (size_t at; (at = command.find("{pid}")) != std::string::npos;)
            command.replace(at, 5, std::to_string(pid));
        started.push_back(SpawnProcess({"sh", "-c", "exec " + command}));
    }
    if (!started.empty()) Sleep(0.5);  // let it attach
    return [started]() mutable {
        for (pid_t& p : started) {
            kill(p, SIGINT);
            for (int i = 0; i < 200 && !ProcessExited(p); ++i) Sleep(0.05);
            StopProcess(p);
        }
    };
}

// What one run of a program gave: start-up, then a session shown and hidden.
struct Run {
    std::vector<double> startMs;  // sorted
    double coldMs = 0;
    Sample settled, idleEnd;
    Span idle, hidden;
    // The floor only: idle and shown again after the program's countdown, so that the
    // program's spans, which fall between, are held against the floor before and after them.
    Span idleAfter;
    bool hid = false;
    double idleFromMapS = 0;  // when the idle span began, after the map
    pid_t pid = -1;
    std::vector<std::pair<long, std::string>> mappings;

    double StartMedian() const { return Median(startMs); }
};

std::string Ratio(double a, double b) {
    if (b <= 0) return a <= 0 ? "1.0×" : "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f×", a / b);
    return buf;
}

std::string Fmt(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// One row of the main table: the program's figure, the floor's, their ratio, the goal.
void Row(const std::string& figure, double program, double floor, const char* format,
         const std::string& goal, const std::string& verdict) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", figure.c_str(), Fmt(format, program).c_str(),
                floor < 0 ? "" : Fmt(format, floor).c_str(),
                floor < 0 ? "" : Ratio(program, floor).c_str(), goal.c_str(), verdict.c_str());
}

void ThreadTable(const std::vector<std::pair<std::string, const Span*>>& spans, pid_t mainTid) {
    std::printf("| thread |");
    for (const auto& [title, span] : spans) std::printf(" %s |", title.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < spans.size(); ++i) std::printf("---|");
    std::printf("\n");
    std::set<int> tids;
    for (const auto& [title, span] : spans)
        for (const auto& [tid, d] : span->threads) tids.insert(tid);
    const auto cell = [](const Span& s, int tid) {
        auto it = s.threads.find(tid);
        if (it == s.threads.end()) return std::string("-");
        const ThreadDelta& d = it->second;
        if (d.ended) return std::string("ended");
        if (d.voluntary + d.involuntary == 0 && d.cpuMs < 0.05) return std::string("0");
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.1f /s (%.0f+%.0f), %.1f ms%s",
                      (d.voluntary + d.involuntary) / s.seconds, d.voluntary, d.involuntary,
                      d.cpuMs, d.started ? ", new" : "");
        return std::string(buf);
    };
    for (int tid : tids) {
        std::string name;
        for (const auto& [title, span] : spans)
            if (auto it = span->threads.find(tid); it != span->threads.end())
                name = it->second.name;
        std::printf("| %s (%s) |", name.c_str(),
                    tid == mainTid ? "main" : std::to_string(tid).c_str());
        for (const auto& [title, span] : spans) std::printf(" %s |", cell(*span, tid).c_str());
        std::printf("\n");
    }
}

struct Options {
    int starts = 10;
    std::string program = ZOLVANE_BIN_DIR;
    bool startsOnly = false;
    std::vector<Attachment> attachments;
};

Options ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--attach=", 0) == 0) {
            const size_t colon = arg.find(':');
            if (colon == std::string::npos) Fail("--attach=PHASE:COMMAND");
            o.attachments.push_back({arg.substr(9, colon - 9), arg.substr(colon + 1)});
        } else if (arg == "--starts-only") {
            o.startsOnly = true;
        } else if (arg.rfind("--program=", 0) == 0) {
            o.program = arg.substr(10);
        } else {
            o.starts = std::max(1, std::atoi(arg.c_str()));
        }
    }
    return o;
}

// One phase of counting down: the counters sampled once a second, the lamp read from the
// screen between ticks.
struct Counting {
    std::vector<Sample> samples;
    Span span;
    long rssMaxKb = 0;
    int inkLeast = 0;     // dark pixels of the emptiest frame of the lamp
    int changeLeast = 0;  // pixels of the smallest change between two seconds' frames
};

class Bench {
public:
    explicit Bench(Options options) : o_(std::move(options)) {}
    ~Bench() { CleanUp(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void Measure() {
        SetUp();
        getloadavg(load_, 3);
        loadBefore_ = load_[0];
        MeasureStarts();
        if (o_.startsOnly) {
            getloadavg(load_, 3);
            loadAfter_ = load_[0];
            CleanUp();
            ReportStarts();
            return;
        }

        Session(
            "Floor", [this] { return LaunchFloor(); }, floor_,
            [this](bool) { kill(program_, SIGUSR1); });
        StopProcess(program_);

        WriteIni("00:05:00");
        window_ = Session(
            kTitle, [this] { return LaunchProgram(); }, zolvane_,
            [this](bool hide) { ClickTray(hide); });
        clientsIdle_ = Clients(zolvane_.pid);
        CountDown();
        StopProcess(program_);
        FloorIdleAgain();
        getloadavg(load_, 3);
        loadAfter_ = load_[0];
        CleanUp();
        Report();
    }

private:
    // --- Setting up --------------------------------------------------------------------

    void SetUp() {
        for (const char* tool : {"Xvfb", "xdotool", "trayer", "pulseaudio", "parec", "pactl"})
            if (RunShell(std::string("command -v ") + tool).empty())
                Fail(std::string(tool) + " missing");
        signal(SIGPIPE, SIG_IGN);

        // The program folder, copied so that its settings file is ours.
        char tmpl[] = "/tmp/zolvane-appbench-XXXXXX";
        if (!mkdtemp(tmpl)) Fail("mkdtemp failed");
        dir_ = tmpl;
        gCleanUp = [this] { CleanUp(); };
        fs::create_directories(dir_ + "/runtime");
        fs::permissions(dir_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy(o_.program, dir_ + "/bin", fs::copy_options::recursive);
        if (!fs::exists(dir_ + "/bin/zolvane")) Fail("no zolvane in " + o_.program);

        std::string error;
        screen_ = VirtualDisplay::Start(true, &error);
        if (!screen_) Fail(error);
        x_ = std::make_unique<Display>(screen_->Name());
        pulse_ = PrivatePulse::Start(&error);
        if (!pulse_) Fail("no sound server: " + error);
        pulse_->Pactl(std::string("set-sink-volume ") + PrivatePulse::kSink + " 80%");
        env_ = {"DISPLAY=" + screen_->Name(), "PULSE_SERVER=" + pulse_->Server(),
                "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "QT_QPA_PLATFORM=xcb"};
    }

    void CleanUp() {
        if (dir_.empty()) return;
        gCleanUp = nullptr;
        StopProcess(program_);
        pulse_.reset();
        x_.reset();
        screen_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }

    void WriteIni(const std::string& before) {
        std::ofstream ini(dir_ + "/bin/zolvane.Ini");
        ini << "[Window]\nLeft=" << kLeft << "\nTop=" << kTop
            << "\n[SaundSeting]\nMastarVolume=100\nMastarVolumeMute=0\n"
               "[SettingTimeBefore]\nSettingTimeBefore="
            << before << "\n";
    }

    pid_t LaunchProgram() { return SpawnProcess({dir_ + "/bin/zolvane"}, env_); }
    pid_t LaunchFloor() {
        return SpawnProcess({APP_FLOOR, std::to_string(windowWidth_), std::to_string(windowHeight_),
                             std::to_string(kLeft), std::to_string(kTop)},
                            env_);
    }
    bool Alive() {
        if (program_ > 0 && ProcessExited(program_)) program_ = -1;
        return program_ > 0;
    }

    // The sound-server clients the program holds now.
    int Clients(pid_t pid) {
        std::string out;
        pulse_->Pactl("list clients", &out);
        int n = 0;
        const std::string key = "application.process.id = \"" + std::to_string(pid) + "\"";
        for (size_t at = 0; (at = out.find(key, at)) != std::string::npos; at += key.size()) ++n;
        return n;
    }

    void Click(int cx, int cy, int button) {
        screen_->X("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
                   " click " + std::to_string(button));
    }
    void ClickInWindow(int cx, int cy) {
        int wx = 0, wy = 0;
        if (!x_->Position(window_, &wx, &wy)) Fail("no window geometry");
        Click(wx + cx, wy + cy, 1);
    }

    // The tray host's panel holds the program's icon alone; a right click hides the window,
    // a left click shows it.
    std::string TrayPanel(int* tx, int* ty, int* tw, int* th) {
        const std::string tray =
            screen_->X("xdotool search --name '^panel$' getwindowgeometry --shell | tr '\\n' ' '");
        unsigned long id = 0;
        if (std::sscanf(tray.c_str(), "WINDOW=%lu X=%d Y=%d WIDTH=%d HEIGHT=%d", &id, tx, ty, tw,
                        th) != 5)
            Fail("no tray panel");
        return std::to_string(id);
    }
    void ClickTray(bool hide) {
        int tx = 0, ty = 0, tw = 0, th = 0;
        TrayPanel(&tx, &ty, &tw, &th);
        Click(tx + tw / 2, ty + th / 2, hide ? 3 : 1);
    }

    // Waits up to 'seconds' for 'condition', checking it at every event of the display or
    // every 20 ms.
    bool WaitFor(const std::function<bool()>& condition, double seconds = 2) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (Clock::now() >= deadline) return false;
            Sleep(0.02);
        }
        return true;
    }

    // --- Start-up ----------------------------------------------------------------------

    // Exec to the main window's map, the program's starts and the floor's in turn, so that
    // the machine's load, which moves start-up times by tens of per cent within a minute,
    // weighs on both alike. The first start of each warms the caches (fonts, libraries) and is
    // reported apart.
    void MeasureStarts() {
        for (int i = 0; i <= o_.starts; ++i) {
            StartOnce(kTitle, [this] { return LaunchProgram(); }, zolvane_, i);
            StartOnce("Floor", [this] { return LaunchFloor(); }, floor_, i);
        }
        std::sort(zolvane_.startMs.begin(), zolvane_.startMs.end());
        std::sort(floor_.startMs.begin(), floor_.startMs.end());
    }

    void StartOnce(const char* title, const std::function<pid_t()>& launch, Run& run, int i) {
        WriteIni("00:00:01");
        x_->Drain();
        const auto t0 = Clock::now();
        program_ = launch();
        Clock::time_point mapped;
        const xcb_window_t window = x_->WaitForMap(
            title, t0 + std::chrono::seconds(10), [this] { return Alive(); }, &mapped);
        if (!window) Fail(std::string(title) + " start " + std::to_string(i) + ": no window");
        if (i == 0) {
            run.coldMs = Ms(mapped - t0);
            if (std::string(title) == kTitle) x_->Geometry(window, &windowWidth_, &windowHeight_);
        } else {
            run.startMs.push_back(Ms(mapped - t0));
        }
        Sleep(0.3);  // let it finish starting before it is ended
        StopProcess(program_);
    }

    // --- Waiting, shown and hidden -----------------------------------------------------

    // Start-up settles, idle with the window shown, idle hidden (the program through its
    // tray icon, the floor by a signal), then shown again.
    xcb_window_t Session(const char* title, const std::function<pid_t()>& launch, Run& run,
                         const std::function<void(bool)>& hide) {
        x_->Drain();
        const auto launched = Clock::now();
        program_ = launch();
        run.pid = program_;
        Clock::time_point mapped;
        const xcb_window_t window = x_->WaitForMap(
            title, launched + std::chrono::seconds(10), [this] { return Alive(); }, &mapped);
        if (!window) Fail(std::string(title) + ": the window did not come up");
        Sleep(3.0);  // the tray icon docks, the volume is set from the settings
        run.settled = Take(program_);
        // Start-up is over once the connections it made on the way are gone too: the speech
        // engine reaches the sound server as it starts, and lets go of that connection a
        // few seconds later if nothing was said. Idle is what follows.
        if (!pulse_->WaitForClientsToGo(program_, 1, 10))
            Fail(std::string(title) + ": holds more than one sound-server client after start-up");
        run.idleFromMapS = std::chrono::duration<double>(Clock::now() - mapped).count();
        run.mappings = LargestMappings(program_, 10);
        auto detach = Attach(o_.attachments, "idle", program_);
        const Sample idleStart = Take(program_);
        Sleep(10.0);
        run.idleEnd = Take(program_);
        detach();
        run.idle = Between(idleStart, run.idleEnd);

        hide(true);
        run.hid = WaitFor([&] { return !x_->Viewable(window); });
        Sleep(1.0);
        detach = Attach(o_.attachments, "hidden", program_);
        const Sample hiddenStart = Take(program_);
        Sleep(10.0);
        const Sample hiddenEnd = Take(program_);
        detach();
        run.hidden = Between(hiddenStart, hiddenEnd);
        hide(false);
        if (!WaitFor([&] { return x_->Viewable(window); }))
            Fail(std::string(title) + ": the window did not come back");
        Sleep(1.0);
        return window;
    }

    // The floor started again once the program has ended, idle and shown as before. Machine
    // load moves a span's CPU by up to 20 %, and the program's spans come a minute after the
    // floor's first: the two floor spans on either side take drift out of the comparison.
    void FloorIdleAgain() {
        x_->Drain();
        const auto launched = Clock::now();
        program_ = LaunchFloor();
        Clock::time_point mapped;
        if (!x_->WaitForMap(
                "Floor", launched + std::chrono::seconds(10), [this] { return Alive(); }, &mapped))
            Fail("Floor: the window did not come up again");
        Sleep(3.0);
        const Sample start = Take(program_);
        Sleep(10.0);
        floor_.idleAfter = Between(start, Take(program_));
        StopProcess(program_);
    }

    // --- Counting down -----------------------------------------------------------------

    // A click on Start, then two phases of kCountSeconds ticks each: first with the focus in
    // another window (the user works elsewhere), then with the window shown from the tray
    // after a click into the time entry, so that the entry has the focus and its text cursor
    // would blink. The sink is recorded to tell that the ticks were really played.
    void CountDown() {
        if (!pulse_->StartRecording(44100)) Fail("cannot record the sink");
        const auto recordStart = Clock::now();
        ClickInWindow(kStartX, kStartY);
        const auto origin = Clock::now();  // the ticks come a whole number of seconds later

        int tx = 0, ty = 0, tw = 0, th = 0;
        const std::string panel = TrayPanel(&tx, &ty, &tw, &th);
        screen_->X("xdotool windowfocus " + panel);
        if (!WaitFor([&] { return x_->Focus() != window_; })) Fail("the window kept the focus");
        unfocused_ = CountPhase("count", origin, 0);

        ClickInWindow(kEntryX, kEntryY);
        ClickTray(true);
        if (!WaitFor([&] { return !x_->Viewable(window_); })) Fail("the window did not hide");
        ClickTray(false);
        if (!WaitFor([&] { return x_->Viewable(window_) && x_->Focus() == window_; }))
            Fail("the window shown from the tray did not take the focus");
        focused_ = CountPhase("focused", origin, kCountSeconds + 2);

        clientsCounting_ = Clients(zolvane_.pid);
        Sleep(0.5);
        const std::vector<float> audio = pulse_->StopRecording();
        const int rate = pulse_->RecordingRate();
        // A second click pauses, which is announced: the speech engine's own client joins.
        ClickInWindow(kStartX, kStartY);
        Sleep(0.5);
        clientsSpeaking_ = Clients(zolvane_.pid);
        Sleep(5.0);
        clientsAfter_ = Clients(zolvane_.pid);
        spoken_ = Take(program_);

        const double t0 = Sec(origin - recordStart) + 0.015;
        ticks_ = 0;
        for (int k = 1; k <= 2 * kCountSeconds + 2; ++k) ticks_ += TickNear(audio, rate, t0 + k);
    }

    // kCountSeconds seconds from tick 'first' on: the counters a quarter of a second after
    // each tick, the lamp half a second later. Refuses to go on unless every frame shows
    // digits and every second's frame differs from the one before.
    Counting CountPhase(const std::string& phase, Clock::time_point origin, int first) {
        Counting c;
        const auto at = [&](double seconds) {
            return origin + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
        };
        // A slow step before (a profiler that took long to end) moves the phase on to the
        // next tick still ahead.
        first = std::max(first, int(std::ceil(Sec(Clock::now() - origin))));
        std::this_thread::sleep_until(at(first + 0.25));
        auto detach = Attach(o_.attachments, phase, program_);
        std::vector<uint8_t> previous;
        c.inkLeast = kLampWidth * kLampHeight;
        c.changeLeast = kLampWidth * kLampHeight;
        for (int k = first; k <= first + kCountSeconds; ++k) {
            std::this_thread::sleep_until(at(k + 0.25));
            c.samples.push_back(Take(program_));
            std::this_thread::sleep_until(at(k + 0.75));
            const std::vector<uint8_t> frame =
                x_->Ink(window_, kLampX, kLampY, kLampWidth, kLampHeight);
            if (frame.empty()) Fail("cannot read the lamp from the screen");
            // A frame read after the next tick would make two seconds look alike.
            if (Clock::now() >= at(k + 1))
                Fail(phase + ": the benchmark fell behind the ticks at " + std::to_string(k) +
                     " s into the countdown");
            const int ink = int(std::count(frame.begin(), frame.end(), 1));
            c.inkLeast = std::min(c.inkLeast, ink);
            if (ink < kDigitInk)
                Fail(phase + ": no digits on the screen " + std::to_string(k) +
                     " s into the countdown (" + std::to_string(ink) + " dark pixels)");
            if (!previous.empty()) {
                int changed = 0;
                for (size_t i = 0; i < frame.size(); ++i) changed += frame[i] != previous[i];
                c.changeLeast = std::min(c.changeLeast, changed);
                if (changed < 20)
                    Fail(phase + ": the digits on the screen did not change from " +
                         std::to_string(k - 1) + " to " + std::to_string(k) +
                         " s into the countdown");
            }
            previous = frame;
        }
        detach();
        c.span = Between(c.samples.front(), c.samples.back());
        for (const Sample& s : c.samples) c.rssMaxKb = std::max(c.rssMaxKb, s.rssKb);
        return c;
    }

    // --- The report, as Markdown -------------------------------------------------------

    void Report() const {
        const std::time_t now = std::time(nullptr);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::gmtime(&now));
        utsname u{};
        uname(&u);
        std::printf(
            "Machine: %ld cores (nproc), Linux %s, load average %.1f before, %.1f after. Date: "
            "%s UTC. Window %dx%d.\n\n",
            sysconf(_SC_NPROCESSORS_ONLN), u.release, loadBefore_, loadAfter_, date, windowWidth_,
            windowHeight_);
        std::printf(
            "On the screen: the lamp showed digits in every frame (at least %d dark pixels "
            "unfocused, %d focused) and changed every second (at least %d pixels unfocused, %d "
            "focused).\n\n",
            unfocused_.inkLeast, focused_.inkLeast, unfocused_.changeLeast, focused_.changeLeast);
        std::printf(
            "Idle spans began %.1f s after the map (the floor: %.1f s), once start-up's "
            "sound-server connections beyond the one kept had gone.\n\n",
            zolvane_.idleFromMapS, floor_.idleFromMapS);
        std::printf(
            "The floor idle and shown: %.3f %% of a core and %.1f wake-ups a second in the 10 s "
            "before the program's session, %.3f %% and %.1f /s in the 10 s after its countdown; "
            "the rows below hold the program against both together.\n\n",
            floor_.idle.CpuPercent(), floor_.idle.WakeupsPerSecond(),
            floor_.idleAfter.CpuPercent(), floor_.idleAfter.WakeupsPerSecond());
        MainTable();
        Details();
    }

    void ReportStarts() const {
        std::printf("Load average %.1f before, %.1f after.\n", loadBefore_, loadAfter_);
        for (const Run* run : {&zolvane_, &floor_}) {
            std::printf("%s: median %.0f ms, first %.0f ms; each (sorted):",
                        run == &zolvane_ ? "Zolvane" : "floor", run->StartMedian(), run->coldMs);
            for (double ms : run->startMs) std::printf(" %.0f", ms);
            std::printf("\n");
        }
    }

    void MainTable() const {
        std::printf("| figure | Zolvane | floor | ratio | goal | |\n|---|---|---|---|---|---|\n");
        const auto rss = [&](const std::string& figure, long kb, long floorKb) {
            Row(figure, Mb(kb), Mb(floorKb), "%.1f MiB", Fmt("<= %.0f MiB", kRssGoalMb),
                Verdict(Mb(kb) <= kRssGoalMb));
        };
        const Run& z = zolvane_;
        const Run& f = floor_;
        rss("resident memory, start-up settled (3 s after the map)", z.settled.rssKb,
            f.settled.rssKb);
        rss("resident memory, idle 10 s later", z.idleEnd.rssKb, f.idleEnd.rssKb);
        rss("resident memory counting down (largest of the samples; floor: idle)",
            std::max(unfocused_.rssMaxKb, focused_.rssMaxKb), f.idleEnd.rssKb);
        rss("peak resident memory (VmHWM) after the countdown (floor: after idle)",
            focused_.samples.back().hwmKb, f.idleEnd.hwmKb);
        Row("resident memory 5 s after the first phrase (the pause announced; floor: idle)",
            Mb(spoken_.rssKb), Mb(f.idleEnd.rssKb), "%.1f MiB", "", "");
        Row(Fmt("exec to window mapped, median of %.0f", o_.starts) +
                Fmt(" (Zolvane min %.0f", z.startMs.front()) + Fmt(", max %.0f)", z.startMs.back()),
            z.StartMedian(), f.StartMedian(), "%.0f ms", Fmt("<= %.1f× floor", kStartFloorRatio),
            Verdict(z.StartMedian() <= f.StartMedian() * kStartFloorRatio));
        Row("exec to window mapped, first start (caches cold)", z.coldMs, f.coldMs, "%.0f ms", "",
            "");
        // The floor idle and shown before the program's session and after its countdown.
        const Span floorIdle = Joined(f.idle, f.idleAfter);
        const double floorCpu = floorIdle.CpuPercent();
        Row("idle, shown: CPU (% of a core)", z.idle.CpuPercent(), floorCpu, "%.3f %%",
            Fmt("<= %.1f× floor", kIdleCpuFloorRatio),
            Verdict(z.idle.CpuPercent() <= floorCpu * kIdleCpuFloorRatio));
        Row("idle, shown: wake-ups (voluntary + involuntary)", z.idle.WakeupsPerSecond(),
            floorIdle.WakeupsPerSecond(), "%.1f /s", Fmt("<= %.0f /s", kIdleWakeGoal),
            Verdict(z.idle.WakeupsPerSecond() <= kIdleWakeGoal));
        Row("idle, shown: bytes written", z.idle.WrittenPerSecond(), floorIdle.WrittenPerSecond(),
            "%.0f B/s", "", "");
        Row(std::string("hidden in the tray: CPU") + (z.hid ? "" : " (did not hide)"),
            z.hidden.CpuPercent(), f.hidden.CpuPercent(), "%.3f %%", "", "");
        Row("hidden in the tray: wake-ups", z.hidden.WakeupsPerSecond(),
            f.hidden.WakeupsPerSecond(), "%.1f /s",
            Fmt("<= %.0f /s (the clock's tick)", kHiddenWakeGoal),
            Verdict(z.hidden.WakeupsPerSecond() <= kHiddenWakeGoal));
        Row("hidden in the tray: bytes written (a repaint writes >= 8 KiB)",
            z.hidden.WrittenPerSecond(), f.hidden.WrittenPerSecond(), "%.0f B/s", "nothing painted",
            Verdict(z.hidden.WrittenPerSecond() < kPaintedBytesPerSecond));
        for (const auto& [what, phase] : Phases()) {
            const Span& s = phase->span;
            const std::string name =
                Fmt("counting down %.0f s", kCountSeconds) + ", " + what + ": ";
            Row(name + "CPU (floor: idle, shown)", s.CpuPercent(), floorCpu, "%.3f %%",
                Fmt("<= %.1f× floor", kCountCpuFloorRatio),
                Verdict(s.CpuPercent() <= floorCpu * kCountCpuFloorRatio));
            Row(name + "wake-ups (floor: idle, shown)", s.WakeupsPerSecond(),
                floorIdle.WakeupsPerSecond(), "%.1f /s", Fmt("<= %.0f /s", kCountWakeGoal),
                Verdict(s.WakeupsPerSecond() <= kCountWakeGoal));
            Row(name + "bytes written (floor: idle, shown)", s.WrittenPerSecond(),
                floorIdle.WrittenPerSecond(), "%.0f B/s", "", "");
        }
        const double focusedRatio = focused_.span.CpuPercent() / unfocused_.span.CpuPercent();
        std::printf(
            "| counting down, CPU focused against unfocused | %.2f× | | | <= %.1f× | %s |\n",
            focusedRatio, kFocusedRatio, Verdict(focusedRatio <= kFocusedRatio).c_str());
        std::printf(
            "| sound-server clients: idle / counting down / speaking / 5 s after | %d / %d / %d / "
            "%d | | | 1 / 1 / 2 / 1 or 2 | %s |\n",
            clientsIdle_, clientsCounting_, clientsSpeaking_, clientsAfter_,
            Verdict(clientsIdle_ <= 1 && clientsCounting_ == 1 && clientsSpeaking_ <= 2).c_str());
    }

    void Details() const {
        const Span& u = unfocused_.span;
        const Span& f = focused_.span;
        std::printf(
            "\nCPU from utime+stime (10 ms steps) beside the threads' run time: idle %.0f ms, "
            "hidden %.0f ms, counting down unfocused %.0f ms, focused %.0f ms. Wake-ups: idle "
            "%.0f voluntary + %.0f involuntary, counting down unfocused %.0f + %.0f, focused "
            "%.0f + %.0f.\n",
            zolvane_.idle.cpuMsTicks, zolvane_.hidden.cpuMsTicks, u.cpuMsTicks, f.cpuMsTicks,
            zolvane_.idle.voluntary, zolvane_.idle.involuntary, u.voluntary, u.involuntary,
            f.voluntary, f.involuntary);
        std::printf("\nTicks heard on the sink during the countdown: %d of %d.\n", ticks_,
                    2 * kCountSeconds + 2);
        for (const auto& [what, phase] : Phases()) {
            std::printf("\nCPU per second of the countdown, %s (ms): ", what);
            for (size_t k = 1; k < phase->samples.size(); ++k)
                std::printf("%s%.1f", k > 1 ? " " : "",
                            Between(phase->samples[k - 1], phase->samples[k]).cpuMsSched);
        }

        const auto memory = [&](const char* who, const Run& run) {
            std::printf(
                "\n\n%s's resident memory after start-up, by kind: %.1f MiB anonymous, %.1f MiB "
                "file-backed, %.1f MiB shared memory; proportional share (Pss) %.1f MiB. Largest "
                "parts: ",
                who, Mb(run.settled.anonKb), Mb(run.settled.fileKb), Mb(run.settled.shmemKb),
                Mb(run.settled.pssKb));
            for (size_t i = 0; i < run.mappings.size(); ++i)
                std::printf("%s%s %.1f", i ? ", " : "",
                            fs::path(run.mappings[i].second).filename().c_str(),
                            Mb(run.mappings[i].first));
            std::printf(" (MiB).");
        };
        memory("Zolvane", zolvane_);
        memory("The floor", floor_);

        std::printf(
            "\n\nBy thread: wake-ups per second (voluntary + involuntary context switches in the "
            "span), CPU time in the span.\n\nZolvane:\n\n");
        ThreadTable({{"idle, shown (10 s)", &zolvane_.idle},
                     {"hidden (10 s)", &zolvane_.hidden},
                     {"counting down, unfocused", &u},
                     {"counting down, focused", &f}},
                    zolvane_.pid);
        std::printf("\nThe floor:\n\n");
        ThreadTable({{"idle, shown (10 s)", &floor_.idle}, {"hidden (10 s)", &floor_.hidden}},
                    floor_.pid);
    }

    std::vector<std::pair<const char*, const Counting*>> Phases() const {
        return {{"unfocused", &unfocused_}, {"focused", &focused_}};
    }

    Options o_;
    std::string dir_;
    std::unique_ptr<VirtualDisplay> screen_;
    std::unique_ptr<Display> x_;
    std::unique_ptr<PrivatePulse> pulse_;
    std::vector<std::string> env_;
    pid_t program_ = -1;
    xcb_window_t window_ = 0;
    int windowWidth_ = 352, windowHeight_ = 320;
    double load_[3] = {0, 0, 0};
    double loadBefore_ = 0, loadAfter_ = 0;

    Run zolvane_, floor_;
    Counting unfocused_, focused_;
    Sample spoken_;  // after the first phrase: the speech engine holds its voice data
    int clientsIdle_ = 0, clientsCounting_ = 0, clientsSpeaking_ = 0, clientsAfter_ = 0;
    int ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Bench bench(ParseArguments(argc, argv));
    bench.Measure();
    return 0;
}
