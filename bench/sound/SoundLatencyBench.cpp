// How long a time signal takes to be heard: from the PlaySoundA call to its first sample on
// the monitor of a private server's null sink, read by an in-process recorder in 1 ms blocks.
// The figure includes the recorder's own path, so it is an upper bound. Also: how long the
// call itself takes, and how often the sound thread wakes while silent.
#include <pulse/simple.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PlaySound.h"
#include "tests/support/PrivatePulse.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kBlock = kRate / 1000;
constexpr float kThreshold = 0.05f;

// The program's sound thread: the main loop of its one connection to the sound server.
std::set<std::string> MainLoopThreads() {
    std::set<std::string> tids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sound-server") tids.insert(e.path().filename());
    }
    return tids;
}

long ContextSwitches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

struct Recorder {
    std::atomic<bool> stop{false};
    std::atomic<bool> loud{false};
    std::atomic<Clock::rep> loudAt{0};
    std::thread thread;
    pa_simple* simple = nullptr;

    bool Start(const std::string& server) {
        pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = kBlock * sizeof(float);
        const std::string monitor = std::string(PrivatePulse::kSink) + ".monitor";
        int error = 0;
        simple = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, monitor.c_str(),
                               "monitor", &sampleSpec, nullptr, &attr, &error);
        if (!simple) return false;
        thread = std::thread([this] {
            std::vector<float> block(kBlock);
            while (!stop) {
                if (pa_simple_read(simple, block.data(), block.size() * sizeof(float), nullptr) < 0)
                    return;
                const auto now = Clock::now().time_since_epoch().count();
                float peak = 0;
                for (float x : block) peak = std::max(peak, std::fabs(x));
                const bool isLoud = peak > kThreshold;
                if (isLoud && !loud) loudAt = now;
                loud = isLoud;
            }
        });
        return true;
    }
    void Stop() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (simple) pa_simple_free(simple);
    }
};

struct Stats {
    std::vector<double> v;
    void Print(const char* what) const {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        if (s.empty()) return;
        std::printf("%-38s n=%3zu  min %7.3f  median %7.3f  p90 %7.3f  max %7.3f ms\n", what,
                    s.size(), s.front(), s[s.size() / 2], s[s.size() * 9 / 10], s.back());
    }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Plays one sound and waits until the recorder hears it; returns the latency in ms.
double PlayAndHear(Recorder& rec, const char* name, Stats& callTime) {
    rec.loudAt = 0;
    const auto t0 = Clock::now();
    if (!PlaySoundA(name, nullptr, SND_RESOURCE | SND_ASYNC)) return -1;
    callTime.v.push_back(Ms(Clock::now() - t0));
    while (rec.loudAt == 0) {
        if (Clock::now() - t0 > std::chrono::seconds(2)) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Ms(Clock::duration(rec.loudAt.load()) - t0.time_since_epoch());
}

void WaitSilent(Recorder& rec) {
    while (rec.loud) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string error;
    auto pulse = PrivatePulse::Start(&error);
    if (!pulse) {
        std::fprintf(stderr, "no private sound server: %s\n", error.c_str());
        return 1;
    }
    Recorder rec;
    if (!rec.Start(pulse->Server())) {
        std::fprintf(stderr, "recorder failed\n");
        return 1;
    }
    // The null sink starts with a long buffer; restart it now that the recorder asks for 1 ms.
    pulse->Pactl(std::string("suspend-sink ") + PrivatePulse::kSink + " 1");
    pulse->Pactl(std::string("suspend-sink ") + PrivatePulse::kSink + " 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::set<std::string> before = MainLoopThreads();

    Stats cold, warm, calls, coldCall;
    const double first = PlayAndHear(rec, "NHK_S_880", coldCall);
    if (first >= 0) cold.v.push_back(first);
    WaitSilent(rec);
    const char* names[] = {"NHK_S_880", "NHK_3_440", "NHK_30_440", "NHK_0_880"};
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    int lost = 0;
    for (int i = 0; i < rounds; ++i) {
        const double ms = PlayAndHear(rec, names[i % 4], calls);
        if (ms < 0)
            ++lost;
        else
            warm.v.push_back(ms);
        WaitSilent(rec);
    }

    // Wake-ups of our sound thread over two silent seconds.
    std::set<std::string> ours;
    for (const std::string& tid : MainLoopThreads())
        if (!before.count(tid)) ours.insert(tid);
    // The first window holds the cork 1.5 s after the last sound; the second is silence after it.
    long windows[2] = {0, 0};
    for (long& switches : windows) {
        for (const std::string& tid : ours) switches -= ContextSwitches(tid);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (const std::string& tid : ours) switches += ContextSwitches(tid);
    }
    rec.Stop();

    cold.Print("first call (connects) to first sample");
    warm.Print("call to first sample (stream corked)");
    coldCall.Print("time inside first PlaySoundA");
    calls.Print("time inside PlaySoundA");
    std::printf("sounds not heard: %d of %d\n", lost, rounds + 1);
    std::printf(
        "sound thread wake-ups in the 2 s after the last sound: %ld, in the 2 s after "
        "that: %ld (threads: %zu)\n",
        windows[0], windows[1], ours.size());
    return lost ? 1 : 0;
}
