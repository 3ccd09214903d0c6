#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;

// Work that another thread hands to the thread this object lives on (the user interface's),
// run there from the event loop. The handing thread does not wake that thread itself: it
// sets a kernel timer that fires a moment later, by when the handing thread, a timer's thread
// that only triggers the work, is back asleep. Woken on a processor left idle, the event
// loop's thread then takes nobody's turn, and nobody takes its own while it works: a direct
// wake-up would have it preempt the thread that woke it, and be preempted in turn by it.
//
// Triggers that come before the work has run merge into one run; the caller keeps whatever
// it needs to know how often it was triggered. Where the kernel timer cannot be made, the
// work is posted to the event loop at once, as an event.
class THandOver : public QObject {
public:
    // The delay from a trigger to the run, enough for the trigger's thread to go back to
    // sleep.
    static constexpr long kDelayNs = 100'000;

    explicit THandOver(std::function<void()> work, QObject* parent = nullptr);
    ~THandOver() override;

    // From any thread.
    void Trigger();
    // Triggered and not yet run.
    bool Pending() const { return pending_.load(); }

protected:
    void customEvent(QEvent* event) override;

private:
    void Run();

    std::function<void()> work_;
    std::atomic<bool> pending_{false};
    int timer_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
