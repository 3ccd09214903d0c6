#pragma once
// The wall clock's time of day in the system's time zone. The zone is read once and read again
// only when its file changes, not at every call: a clock that shows the time once a second
// would otherwise have the C library look at the zone's file once a second. A zone named by
// the environment (TZ) is taken as the C library takes it: read once.

#include <QObject>
#include <QTime>
#include <ctime>

// The time of day now, to the millisecond.
QTime LocalTimeOfDay();
// The time of day at 'wall' (seconds and nanoseconds since 1970-01-01 00:00 UTC).
QTime LocalTimeOfDay(const timespec& wall);
// Reads the zone unless it is followed (see TZoneWatch); LocalTimeOfDay does this itself.
void ReadZone();
// The milliseconds of the wall clock's present second: the same in every zone, so no zone is
// read for them. Safe on any thread.
int WallClockMsec();

// Follows the system's zone file (/etc/localtime) with inotify on the application's thread:
// made by the first LocalTimeOfDay there, gone with the application. Until it is there, off
// that thread before it, and where the file cannot be watched, every call reads the zone again
// as the C library's own clock does.
class TZoneWatch : public QObject {
    Q_OBJECT
public:
    ~TZoneWatch() override;
    // The watch in place, or null.
    static TZoneWatch* Instance();

signals:
    // The zone's file changed and the zone has been read again.
    void ZoneRead();

private:
    friend void ReadZone();
    // On the application's thread: puts the watch in place; false where it cannot be had.
    static bool Follow();
    explicit TZoneWatch(QObject* parent);
    bool Watching() const { return fd_ >= 0 && dirWatch_ >= 0; }
    void WatchFile();
    void Changed();

    int fd_ = -1;
    int dirWatch_ = -1;   // the folder: the file replaced, made or removed
    int fileWatch_ = -1;  // the file the name leads to: written over, or replaced in its folder
};
