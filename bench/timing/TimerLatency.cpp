// How late the thread timer's handler runs against its ideal deadlines (start + k * period),
// beside a bare clock_nanosleep(TIMER_ABSTIME) loop measured at the same time, and what an
// idle enabled timer costs. Prints a Markdown table. Takes about 80 seconds.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "timing/ThTimer.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as clock_nanosleep below

struct Stats {
    double median, p99, max, drift, slope;  // microseconds; slope per period
};

Stats Summarise(const std::vector<double>& lateness) {
    std::vector<double> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    Stats s{};
    s.median = sorted[n / 2];
    s.p99 = sorted[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
    s.max = sorted.back();
    s.drift = lateness.back() - lateness.front();
    // Least-squares slope of lateness over the period index: what accumulates per period.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = 0; k < n; ++k) {
        sx += k, sy += lateness[k], sxx += double(k) * k, sxy += k * lateness[k];
    }
    s.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return s;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Lateness of each of 'periods' handler calls of a TThreadTimer with the given interval,
// each against the latest deadline it follows (ticks merged under a late handler would
// otherwise shift every later call by a period). 'merged' counts the periods that had no
// call of their own.
std::vector<double> ThreadTimerLateness(uint32_t intervalMs, int periods, int* merged) {
    std::vector<Clock::time_point> times(periods);
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    TThreadTimer timer;
    timer.SetEnabled(false);
    timer.SetInterval(intervalMs);
    timer.SetOnTimer([&](QObject*) {
        const Clock::time_point now = Clock::now();
        const int k = next.load();
        if (k >= periods) return;
        times[k] = now;
        next.store(k + 1);
        if (k + 1 == periods) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    });
    const Clock::time_point start = Clock::now();
    timer.SetEnabled(true);
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return next.load() >= periods; });
    }
    timer.SetEnabled(false);
    std::vector<double> lateness(periods);
    const auto period = std::chrono::milliseconds(intervalMs);
    int64_t deadline = 0;
    for (int k = 0; k < periods; ++k) {
        deadline = (times[k] - start) / period;  // the k-th call serves this deadline
        lateness[k] = Micros(times[k] - (start + deadline * period));
    }
    *merged = static_cast<int>(deadline - periods);
    return lateness;
}

// The same for a bare absolute-deadline sleep loop.
std::vector<double> BareLoopLateness(uint32_t intervalMs, int periods) {
    std::vector<double> lateness(periods);
    const auto period = std::chrono::milliseconds(intervalMs);
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < periods; ++k) {
        const Clock::time_point deadline = start + (k + 1) * period;
        const auto ns = deadline.time_since_epoch().count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
        lateness[k] = Micros(Clock::now() - deadline);
    }
    return lateness;
}

void Row(const char* name, uint32_t intervalMs, int periods, const Stats& s, int merged) {
    std::printf("| %s | %u ms × %d | %.0f | %.0f | %.0f | %+.0f | %+.3f | %d |\n", name, intervalMs,
                periods, s.median, s.p99, s.max, s.drift, s.slope, merged);
}

void Compare(uint32_t intervalMs, int periods) {
    std::vector<double> bare;
    std::thread loop([&] { bare = BareLoopLateness(intervalMs, periods); });
    int merged = 0;
    const std::vector<double> timer = ThreadTimerLateness(intervalMs, periods, &merged);
    loop.join();
    Row("TThreadTimer handler", intervalMs, periods, Summarise(timer), merged);
    Row("bare clock_nanosleep loop", intervalMs, periods, Summarise(bare), 0);
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

void IdleCost(int seconds) {
    std::atomic<int> ticks{0};
    TThreadTimer timer;
    timer.SetInterval(1000);
    timer.SetOnTimer([&](QObject*) { ++ticks; });
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    getrusage(RUSAGE_SELF, &after);
    const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) +
                       Seconds(after.ru_stime) - Seconds(before.ru_stime);
    const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    std::printf(
        "\nIdle enabled 1000 ms timer over %d s: %d ticks, CPU %.3f ms (%.4f %% of a core), "
        "%.1f wake-ups/s (context switches of the process), max RSS %ld KiB\n",
        seconds, ticks.load(), cpu * 1e3, cpu / seconds * 100, double(switches) / seconds,
        after.ru_maxrss);
}

}  // namespace

int main() {
    std::printf(
        "Lateness against the ideal deadline start + k × period, in µs "
        "(drift: last minus first; slope: least-squares µs per period; merged: periods whose tick "
        "merged into a later call)\n\n");
    std::printf("| source | periods | median | p99 | max | drift | slope | merged |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    Compare(10, 600);
    std::fflush(stdout);
    Compare(1000, 60);
    IdleCost(10);
    return 0;
}
