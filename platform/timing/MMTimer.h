#pragma once
// Periodic timer events: timeSetEvent starts a source that calls a function once per
// period, timeKillEvent stops it. One timer thread (never the caller's) calls every source
// back, one callback after the other, so callbacks are to be short. Deadlines lie on a fixed
// grid, start + delay + k * period on the monotonic clock, so a late callback shifts no later
// deadline and nothing drifts. A callback that comes more than a period late stands for every
// deadline it missed: the next one is on the grid again. A callback that blocks holds up
// only its own source: after 50 ms the others are served by another thread.

#include <cstdint>

#include "platform/MMResult.h"

// Called with the source's id and the caller's data.
using TTimeCallback = void (*)(uint32_t timerId, uintptr_t user);

constexpr uint32_t TIME_PERIODIC = 1;
constexpr uint32_t TIMERR_NOERROR = 0;

// Starts a periodic source: the first call 'delay' ms from now, then every 'delay' ms.
// Deadlines are exact to the clock, so 'resolution' asks for nothing more. Returns the
// source's id (never 0), or 0 when no source can be had: no callback, a zero delay, flags
// other than TIME_PERIODIC, or no thread for it.
uint32_t timeSetEvent(uint32_t delay, uint32_t resolution, TTimeCallback callback, uintptr_t user,
                      uint32_t flags);

// Stops a source. Returns once no callback of it runs and none will start; called from
// that source's own callback it returns at once, and that callback is its last.
// MMSYSERR_INVALPARAM for an id that names no running source.
uint32_t timeKillEvent(uint32_t timerId);

// Where timeSetEvent and timeKillEvent go. Tests put a double in the system's place to
// drive ticks by hand or to have no source granted.
class TPeriodicSource {
public:
    virtual ~TPeriodicSource() = default;
    virtual uint32_t SetEvent(uint32_t delay, uint32_t resolution, TTimeCallback callback,
                              uintptr_t user, uint32_t flags) = 0;
    virtual uint32_t KillEvent(uint32_t timerId) = 0;
};

// Puts 'source' in place (null: the system's own) and returns the one it replaces (null for
// the system's). Swap only while no source of the one replaced is running.
TPeriodicSource* SetPeriodicSource(TPeriodicSource* source);
