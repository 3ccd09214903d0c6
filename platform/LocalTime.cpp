#include "platform/LocalTime.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Where the C library reads the zone when the environment names none.
constexpr const char* kZoneFile = "/etc/localtime";
constexpr const char* kZoneFolder = "/etc";
constexpr const char* kZoneName = "localtime";

enum State {
    kUnread,  // read at every call; following is tried at the next call on the application's thread
    kEachCall,         // read at every call: the file cannot be watched
    kFollowed,         // read by the watch when the file changes
    kFromEnvironment,  // TZ: read once
};
std::atomic<int> state{kUnread};
std::atomic<TZoneWatch*> watch{nullptr};

}  // namespace

void ReadZone() {
    const int now = state.load(std::memory_order_acquire);
    if (now == kFollowed || now == kFromEnvironment) return;
    if (now == kUnread) {
        if (std::getenv("TZ")) {
            tzset();
            state.store(kFromEnvironment, std::memory_order_release);
            return;
        }
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            // The watch reads the zone once it is in place.
            if (TZoneWatch::Follow()) return;
            state.store(kEachCall, std::memory_order_release);
        }
    }
    tzset();
}

QTime LocalTimeOfDay(const timespec& wall) {
    ReadZone();
    const time_t seconds = wall.tv_sec;
    tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    // A leap second (zones of the "right/" kind) is shown as the second before it.
    return QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                 int(wall.tv_nsec / 1000000));
}

QTime LocalTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalTimeOfDay(now);
}

int WallClockMsec() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int(now.tv_nsec / 1000000);
}

TZoneWatch* TZoneWatch::Instance() { return watch.load(); }

bool TZoneWatch::Follow() {
    auto* made = new TZoneWatch(QCoreApplication::instance());
    if (!made->Watching()) {
        delete made;
        return false;
    }
    // Watched first, then read: a change between the two is heard.
    tzset();
    watch.store(made);
    state.store(kFollowed, std::memory_order_release);
    return true;
}

TZoneWatch::TZoneWatch(QObject* parent) : QObject(parent) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // The name given to another file (a new link, a copy renamed into place) or removed.
    dirWatch_ = inotify_add_watch(fd_, kZoneFolder,
                                  IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
    if (dirWatch_ < 0) return;
    WatchFile();
    auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TZoneWatch::Changed);
}

TZoneWatch::~TZoneWatch() {
    if (watch.load() == this) {
        watch.store(nullptr);
        state.store(kUnread, std::memory_order_release);
    }
    if (fd_ >= 0) close(fd_);
}

// The file the name leads to now (through its links). Written in place, it is read again once
// the writer has closed it, not half-written; replaced in its own folder (a new version of the
// zone's data), its link count changes.
void TZoneWatch::WatchFile() {
    const int wd = inotify_add_watch(fd_, kZoneFile,
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (fileWatch_ >= 0 && wd != fileWatch_) inotify_rm_watch(fd_, fileWatch_);
    fileWatch_ = wd;
}

void TZoneWatch::Changed() {
    bool zone = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)  // events were lost: any of them may be ours
                zone = true;
            else if (event->wd == dirWatch_)
                zone = zone || (event->len > 0 && std::strcmp(event->name, kZoneName) == 0);
            else if (event->wd == fileWatch_)
                zone = true;
        }
    }
    if (!zone) return;
    WatchFile();
    tzset();
    emit ZoneRead();
}
