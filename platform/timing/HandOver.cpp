/*
 * Trigger sets a flag and arms a one-shot timer, or else posts an event; both end in Run on the
 * object's own thread.
 */
#include "platform/timing/HandOver.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cstdint>

namespace {
const QEvent::Type kRunEvent = QEvent::Type(QEvent::registerEventType());
}

THandOver::THandOver(std::function<void()> work, QObject* parent)
    : QObject(parent), work_(std::move(work)) {
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(timer_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        uint64_t expirations;
        // Reading also resets the timer's readiness; left unread, it would activate the notifier
        // again and again.
        if (read(timer_, &expirations, sizeof expirations) == sizeof expirations) Run();
    });
}

THandOver::~THandOver() {
    // Goes before the close, so that the event loop does not watch a closed descriptor.
    notifier_.reset();
    if (timer_ >= 0) close(timer_);
}

void THandOver::Trigger() {
    // A trigger before the work has run is taken by that run.
    if (pending_.exchange(true)) return;
    if (timer_ >= 0) {
        const itimerspec once{{0, 0}, {0, kDelayNs}};
        if (timerfd_settime(timer_, 0, &once, nullptr) == 0) return;
    }
    QCoreApplication::postEvent(this, new QEvent(kRunEvent));
}

void THandOver::customEvent(QEvent* event) {
    if (event->type() == kRunEvent) Run();
}

void THandOver::Run() {
    // Cleared before the work, so that a trigger during it brings another run.
    pending_ = false;
    work_();
}
