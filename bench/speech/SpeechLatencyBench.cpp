// How long a phrase takes to be heard: from AquesTalkDa_Play to its first loud sample on the
// monitor of a private server's null sink, read in-process in 1 ms blocks (so the figure
// includes the monitor's own path: an upper bound for the first sample reaching the server).
// Also: the time spent inside Play, and how often the engine's threads wake while idle.
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "platform/ShiftJis.h"
#include "tests/support/PrivatePulse.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
// Integer division gives 44 samples, so a block lasts just under 1 ms (44 / 44100 s).
constexpr int kBlock = kRate / 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Voluntary and involuntary context switches of the threads named 'name'.
long Wakeups(const std::string& name) {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        // The comparison is exact, so "speech" does not also match "speech-audio" and the callers
        // can add the two sums without counting a thread twice.
        if (n != name) continue;
        std::ifstream status(task.path() / "status");
        // Two lines of status contain this text, the voluntary and the nonvoluntary count, and
        // both are added. The counts run from each thread's start, so only the difference between
        // two calls means anything.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// CPU time (user + system, ms) of the threads named 'name'.
double CpuMs(const std::string& name) {
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself hold spaces or parentheses, so
        // splitting starts after the last ')'. Skipping two characters passes ") " and lands on
        // field 3, the state.
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string f;
        // Eleven reads consume fields 3 to 13, which leaves utime (14) and stime (15) next in the
        // stream.
        for (int i = 3; i <= 13; ++i) fields >> f;  // up to utime's predecessor
        long utime = 0, stime = 0;
        fields >> utime >> stime;
        ticks += static_cast<double>(utime + stime);
    }
    // With 100 ticks per second, for example, 25 ticks become 250 ms, and steps finer than 10 ms
    // are not seen.
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads the sink's monitor and keeps the time the level last rose above the threshold.
class Monitor {
public:
    bool Start(const std::string& server) {
        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // The fragment size is in bytes: 44 mono floats make 176. Larger fragments would deliver
        // sound in lumps and blur the time stamps.
        attr.fragsize = kBlock * sizeof(float);
        const std::string source = std::string(PrivatePulse::kSink) + ".monitor";
        int error = 0;
        simple_ = pa_simple_new(server.c_str(), "speech bench", PA_STREAM_RECORD, source.c_str(),
                                "monitor", &sampleSpec, nullptr, &attr, &error);
        if (!simple_) return false;
        thread_ = std::thread([this] {
            std::vector<float> block(kBlock);
            bool wasLoud = false;
            while (!stop_) {
                // A failed read ends the thread. rose_ then keeps its last value, and later waits
                // run into their timeout.
                if (pa_simple_read(simple_, block.data(), block.size() * sizeof(float), nullptr) <
                    0)
                    return;
                float peak = 0;
                for (float x : block) peak = std::max(peak, std::fabs(x));
                const bool loud = peak > 0.02f;
                // Only a change from quiet to loud is stamped, once the whole block has been read.
                // A phrase with pauses stamps several times, and rose_ holds just the latest.
                if (loud && !wasLoud) rose_ = Clock::now().time_since_epoch().count();
                wasLoud = loud;
            }
        });
        return true;
    }
    ~Monitor() {
        // The order matters: the thread uses simple_ until it ends, so it must be joined before
        // the connection is freed.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (simple_) pa_simple_free(simple_);
    }
    // Waits (up to 2 s) for sound that starts after 'since'.
    bool WaitLoud(Clock::time_point since, Clock::time_point& at) const {
        // The limit counts from 'since', not from this call, so time already spent inside Play
        // uses up part of the 2 s.
        const auto deadline = since + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            // Before any sound rose_ is 0, the clock's epoch, which is not later than 'since' and
            // so reads as nothing heard.
            const Clock::time_point t{Clock::duration(rose_.load())};
            if (t > since) {
                at = t;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

private:
    pa_simple* simple_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> rose_{0};
};

struct Stats {
    std::vector<double> v;
    void Print(const char* what) {
        std::sort(v.begin(), v.end());
        if (v.empty()) return;
        // The index is rounded down: with 30 values the median is v[14] (14.5) and p90 is v[26]
        // (26.1). No interpolation takes place.
        const auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
        std::printf("| %s (n=%zu) | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", what, v.size(),
                    v.front(), at(0.5), at(0.9), v.back());
    }
};

void WaitIdle(uint32_t inst) {
    while (AquesTalkDa_IsPlay(inst)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The extra pause lets the tail reach the monitor and fade. If the level were still loud at
    // the next Play, no new rise would be stamped; a late rise of the old phrase could be taken
    // for the new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string why;
    auto pulse = PrivatePulse::Start(&why);
    if (!pulse) {
        std::fprintf(stderr, "no private pulseaudio: %s\n", why.c_str());
        return 1;
    }
    // Declared after pulse, so it is destroyed first and its stream closes while the server object
    // still exists.
    Monitor monitor;
    if (!monitor.Start(pulse->Server())) return 1;
    pulse->Pactl(std::string("suspend-sink ") + PrivatePulse::kSink + " 1");
    pulse->Pactl(std::string("suspend-sink ") + PrivatePulse::kSink + " 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Converted once up front, so the cost of the conversion stays out of the timed calls.
    const std::string phrases[] = {
        Utf8ToSjis("ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 "
                   "COUNTER=ふん>//に'なります。"),
        Utf8ToSjis("ま';もなく/しゅうりょうします"),
        Utf8ToSjis("りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/<NUMK VAL=23 "
                   "COUNTER=じ'かん><NUMK VAL=59 COUNTER=ふん>/<NUMK VAL=59 COUNTER=びょー>です。"),
    };

    Stats heard, inside;
    int lost = 0;
    Clock::time_point at;
    // The very first phrase, a second after the instance was made (as the program makes it
    // at start-up): the instance has reached the server, eSpeak loads its data now.
    const uint32_t inst = AquesTalkDa_Create();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto t0 = Clock::now();
    AquesTalkDa_Play(inst, phrases[0].c_str(), 100, 0, 0, 0);
    // A first phrase that is not heard is printed as -1.0 ms and does not count in 'lost'.
    const double cold = monitor.WaitLoud(t0, at) ? Ms(at - t0) : -1;
    WaitIdle(inst);

    // The baseline is taken after the first phrase, which keeps its one-time loading out of the
    // CPU figure.
    const double cpuBefore = CpuMs("speech") + CpuMs("speech-audio");
    const auto runStart = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const std::string& text = phrases[i % 3];
        t0 = Clock::now();
        AquesTalkDa_Play(inst, text.c_str(), 100, 0, 0, 0);
        // Taken before WaitLoud, so it holds only the time the caller is held up.
        inside.v.push_back(Ms(Clock::now() - t0));
        if (monitor.WaitLoud(t0, at)) {
            heard.v.push_back(Ms(at - t0));
        } else {
            // A lost phrase adds no value to 'heard', so that row's n is rounds minus lost, while
            // 'inside' has one value per round.
            ++lost;
        }
        WaitIdle(inst);
    }

    const double cpu = CpuMs("speech") + CpuMs("speech-audio") - cpuBefore;
    // Wall time includes the WaitIdle pauses between phrases, so the percentage is an average over
    // the whole run.
    const double wall = Ms(Clock::now() - runStart);
    // Counted after the last WaitIdle and before Release, so the 3 s window holds no playback and
    // the instance still exists.
    const long before = Wakeups("speech") + Wakeups("speech-audio");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long idle = Wakeups("speech") + Wakeups("speech-audio") - before;
    AquesTalkDa_Release(inst);

    std::printf("| figure | min | median | p90 | max |\n|---|---|---|---|---|\n");
    std::printf(
        "| first Play, 1 s after Create, to first sample (eSpeak loads its data) | | %.1f ms "
        "| | |\n",
        cold);
    heard.Print("Play to first sample");
    inside.Print("time spent inside Play");
    std::printf("\nPhrases not heard: %d of %d. The engine's threads woke %ld times in 3 s idle.\n",
                lost, rounds, idle);
    std::printf("While speaking: %.0f ms of CPU in %.1f s, %.2f %% of one core.\n", cpu,
                wall / 1000, 100.0 * cpu / wall);
    return 0;
}
