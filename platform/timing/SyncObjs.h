#pragma once
// Events, waits and threads: waitable objects that are signalled or not, a wait with or
// without a time limit, and a thread class whose end can be waited for. A wait made on the
// application's main thread can keep serving the work other threads post to it, so that a
// thread blocked on the main thread can finish while the main thread waits for it.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class QEventLoop;

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Something that is signalled or not. An auto-reset object lets exactly one wait through
// per signal and is then unsignalled again; signals that come while nobody waits merge into
// one. A manual-reset object stays signalled until it is reset.
// A signal still touches the object just after the wait it lets through has returned:
// release the object only once the signalling thread is done with it (ended, or its timer
// stopped).
class TWaitable {
public:
    TWaitable(bool manualReset, bool initialState);
    virtual ~TWaitable();
    TWaitable(const TWaitable&) = delete;
    TWaitable& operator=(const TWaitable&) = delete;

    // WAIT_OBJECT_0 once signalled, WAIT_TIMEOUT after 'milliseconds' (INFINITE: no limit).
    uint32_t Wait(uint32_t milliseconds);
    // Waits without a time limit. On the application's main thread it keeps delivering
    // posted events and queued calls meanwhile (user input is held back); elsewhere, or
    // without an application object, it is Wait(INFINITE).
    uint32_t WaitServing();

protected:
    void Signal();
    void Unsignal();

private:
    friend TWaitable* CreateEventA(const void*, bool, bool, const char*);
    friend bool CloseHandle(TWaitable* handle);

    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
    std::vector<QEventLoop*> servingLoops_;  // main-thread waits to wake on a signal
    bool closable_ = false;                  // made by CreateEventA, released by CloseHandle
};

class TEvent : public TWaitable {
public:
    using TWaitable::TWaitable;
    void Set() { Signal(); }
    void Reset() { Unsignal(); }
};

using THandle = TWaitable*;

// A new unnamed event (null when a name is asked for: named events are not supported).
// The security attributes are ignored. Release it with CloseHandle.
THandle CreateEventA(const void* eventAttributes, bool manualReset, bool initialState,
                     const char* name);
bool SetEvent(THandle event);
bool ResetEvent(THandle event);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a null handle.
uint32_t WaitForSingleObject(THandle handle, uint32_t milliseconds);
// Releases an event made by CreateEventA; false for anything else (a thread's handle
// belongs to its thread).
bool CloseHandle(THandle handle);

// Asks the kernel for short turns on the processor for the calling thread, for a thread that
// wakes, works for a fraction of a millisecond and sleeps again (the user interface's). A
// thread it wakes on the way (the display server, the sound server) then waits until the
// burst is over instead of taking the processor in the middle of it and handing it back
// before the burst can sleep. 'wanted' false goes back to the usual turns. Threads and
// processes it starts later take the usual turns. The policy and nice value stay as they are;
// kernels that choose every thread's turns themselves ignore the request. False when the
// kernel refused it.
bool AskForShortTurns(bool wanted = true);
// The length of the calling thread's turns in nanoseconds, as the kernel tells it; 0 where
// it does not.
uint64_t TurnOfThisThreadNs();

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread running Execute once. Start it after construction; before the object is
// released the thread must have ended (Terminate and WaitFor, or Execute returning).
// An exception that leaves Execute ends the thread and is kept in FatalException.
class TThread {
public:
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; the platform's error (std::system_error) propagates.
    void Start();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    bool Finished();

    // The thread's scheduling priority, kept as its nice value. A level the process may
    // not take (raising priority without the right to) is left as it was, silently.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority priority);

    // Signalled once Execute has returned; owned by the thread, never closed by callers.
    THandle Handle() { return &ended_; }
    // Waits for the end, serving the main thread's posted work meanwhile (WaitServing).
    void WaitFor();
    std::exception_ptr FatalException() const;

protected:
    TThread() = default;
    virtual void Execute() = 0;

private:
    void Run();
    bool ApplyPriority(TThreadPriority priority);  // with priorityMutex_ held

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    TEvent ended_{true, false};
    mutable std::mutex priorityMutex_;  // guards the fields below
    enum { kNotRunning, kRunning, kEnded } state_ = kNotRunning;
    pid_t tid_ = 0;                 // valid while kRunning
    bool priorityPending_ = false;  // written before the thread ran: applied as it starts
    TThreadPriority priority_ = tpNormal;
    std::exception_ptr fatal_;
};
