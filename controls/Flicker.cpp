#include "controls/Flicker.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <limits>

// ---- the family engine ----

void TFlickerClient::SetSwitch(TFlickerSwitch which, bool enabled) {
    bool& on = which == fsFlicker ? flickerEnabled_ : oneShotEnabled_;
    if (on == enabled) return;
    TFlickerFamily& family = EngineFamily();
    family.CatchUp();
    on = enabled;
    family.SwitchChanged(this, which);
}

void TFlickerClient::SetInterval(TFlickerSwitch which, quint32 ms) {
    quint32& interval = which == fsFlicker ? flickerInterval_ : oneShotInterval_;
    EngineFamily().Change([&] { interval = ms; });
}

void TFlickerFamily::Created(TFlickerClient* client) {
    if (!timerOwner_) CreateTimer(client);
}

void TFlickerFamily::Destroyed(TFlickerClient* client) {
    // A re-entrant write during the switch-off may have listed it again.
    std::erase(activeList_, client);
    if (client != timerOwner_) return;
    delete sharedTimer_.data();
    sharedTimer_ = nullptr;
    timerOwner_ = nullptr;
    running_ = false;
    // Whoever still runs keeps blinking on a timer of its own: the last running member
    // that is not itself going away takes over.
    for (auto it = activeList_.rbegin(); it != activeList_.rend(); ++it) {
        if ((*it)->EngineComponent()->IsDestroying()) continue;
        StartTimer(*it);
        break;
    }
}

bool TFlickerFamily::IsListed(const TFlickerClient* client) const {
    return std::find(activeList_.begin(), activeList_.end(), client) != activeList_.end();
}

bool TFlickerFamily::TimerRunning() const { return sharedTimer_ && running_; }

void TFlickerFamily::CreateTimer(TFlickerClient* owner) {
    timerOwner_ = owner;
    sharedTimer_ = new QTimer(owner->EngineComponent()->Self());
    sharedTimer_->setSingleShot(true);
    sharedTimer_->setTimerType(Qt::PreciseTimer);  // on the grid, so that phases hold
    sharedTimer_->setInterval(kTickMs);
    QObject::connect(sharedTimer_.data(), &QTimer::timeout, sharedTimer_.data(),
                     [this] { OnTimer(); });
}

void TFlickerFamily::StartTimer(TFlickerClient* starter) {
    if (!sharedTimer_) CreateTimer(starter);
    if (running_) {
        Rearm();  // keeps its phase; the new member may change sooner
        return;
    }
    running_ = true;
    gridStart_ = Clock::now();
    ticksCounted_ = armedTick_ = 0;
    Rearm();
}

void TFlickerFamily::StopTimer() {
    running_ = false;
    if (sharedTimer_) sharedTimer_->stop();
}

int TFlickerFamily::TicksToNextChange() const {
    // Members whose intervals are zero never change; the count still goes on now and then.
    constexpr int kLongest = 8;
    int ticks = kLongest;
    const auto until = [](std::uint32_t elapsed, std::uint32_t interval) {
        return elapsed >= interval ? 1 : int((interval - elapsed + kTickMs - 1) / kTickMs);
    };
    for (const TFlickerClient* c : activeList_) {
        if (c->oneShotEnabled_ && c->oneShotInterval_ > 0)
            ticks = std::min(ticks, until(c->elapsedMs_, c->oneShotInterval_));
        if (c->flickerEnabled_ && c->flickerInterval_ > 0)
            ticks = std::min(ticks, until(c->elapsedMs_, c->flickerInterval_));
    }
    return std::max(ticks, 1);
}

void TFlickerFamily::Rearm() {
    if (!running_ || inTimer_ || !sharedTimer_) return;
    const long tick = ticksCounted_ + TicksToNextChange();
    if (tick == armedTick_ && sharedTimer_->isActive()) return;
    armedTick_ = tick;
    const auto due = gridStart_ + std::chrono::milliseconds(long(kTickMs) * tick);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    sharedTimer_->start(int(std::max<long>(0, wait.count())));
}

void TFlickerFamily::CatchUp() {
    if (!running_ || inTimer_) return;
    // The ticks of the grid already passed; the one the timer is set for is its own.
    const long passed = long((Clock::now() - gridStart_) / std::chrono::milliseconds(kTickMs));
    const long upTo = std::min(passed, armedTick_ - 1);
    inTimer_ = true;
    while (running_ && ticksCounted_ < upTo) {
        ++ticksCounted_;
        OnSharedTick();
    }
    inTimer_ = false;
}

void TFlickerFamily::ChangeIfDueWithin(std::chrono::milliseconds soon) {
    if (!running_ || inTimer_ || !sharedTimer_ || !sharedTimer_->isActive()) return;
    const auto due = gridStart_ + std::chrono::milliseconds(long(kTickMs) * armedTick_);
    if (due - Clock::now() > soon) return;
    sharedTimer_->stop();
    OnTimer();
}

void TFlickerFamily::OnTimer() {
    inTimer_ = true;
    // A member that stops the last run and starts anew inside a tick begins a new grid.
    while (running_ && ticksCounted_ < armedTick_) {
        ++ticksCounted_;
        OnSharedTick();
    }
    inTimer_ = false;
    if (!running_) return;
    // A late wake-up drops the ticks it missed, as a periodic timer does.
    const auto late =
        Clock::now() - (gridStart_ + std::chrono::milliseconds(long(kTickMs) * ticksCounted_));
    const long missed = long(late / std::chrono::milliseconds(kTickMs));
    if (missed > 0) gridStart_ += std::chrono::milliseconds(long(kTickMs) * missed);
    Rearm();
}

void TFlickerFamily::SwitchChanged(TFlickerClient* client, TFlickerSwitch which) {
    if (client->EngineComponent()->IsDesigning()) return;
    const bool flicker = client->flickerEnabled_;
    const bool oneShot = client->oneShotEnabled_;
    if (!flicker && !oneShot) {
        // Written before the removal, so that a write re-entering the engine is undone.
        client->EngineWriteColor(client->EngineStdColor());
        std::erase(activeList_, client);
        if (activeList_.empty())
            StopTimer();
        else
            Rearm();
        return;
    }
    if ((which == fsFlicker && flicker) || (which == fsOneShot && oneShot)) {
        client->elapsedMs_ = 0;
        if (!IsListed(client)) {
            client->EngineJoining();
            activeList_.push_back(client);
        }
        if (which == fsFlicker && client->synchro_) ResyncAll();
        if (which == fsOneShot) client->EngineWriteColor(client->oneShotColor_);
        // A running timer keeps its phase: the first tick may come at any time within 250 ms.
        StartTimer(client);
    }
    // One switch off while the other stays on: the colour stays until the other's next event.
}

void TFlickerFamily::ResyncAll() {
    for (std::size_t i = activeList_.size(); i-- > 0;) {
        // Writes may re-enter the engine and shorten the list.
        if (i >= activeList_.size()) continue;
        TFlickerClient* c = activeList_[i];
        if (!c->synchro_) continue;
        c->elapsedMs_ = 0;
        if (!c->oneShotEnabled_) c->EngineWriteColor(c->EngineStdColor());
    }
}

void TFlickerFamily::OnSharedTick() {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    bool resync = false;
    for (std::size_t i = activeList_.size(); i-- > 0;) {
        // A member leaving during its own step does not disturb the walk; should more of
        // the list go, the indices past its end are skipped.
        if (i >= activeList_.size()) continue;
        TFlickerClient* c = activeList_[i];
        // A zero interval never resets the count: it stops at its largest value.
        c->elapsedMs_ = c->elapsedMs_ > kMax - kTickMs ? kMax : c->elapsedMs_ + kTickMs;
        const std::uint32_t oneShotInterval = c->oneShotInterval_;
        const std::uint32_t flickerInterval = c->flickerInterval_;
        if (oneShotInterval > 0 && c->oneShotEnabled_ && c->elapsedMs_ >= oneShotInterval) {
            c->elapsedMs_ = 0;
            c->EngineWriteColor(c->EngineStdColor());
            c->EngineEndOneShot();
            if (c->synchro_ && c->flickerEnabled_) resync = true;
        } else if (flickerInterval > 0 && c->flickerEnabled_ && c->elapsedMs_ >= flickerInterval) {
            c->elapsedMs_ = 0;
            if (c->EngineReadColor() == c->flickerColor_)
                c->EngineWriteColor(c->EngineStdColor());
            else
                c->EngineWriteColor(c->flickerColor_);
        }
    }
    if (resync) ResyncAll();
}

// ---- colour access by property ----

QMetaProperty ColorPropertyOf(const QObject* control) {
    if (!control) return {};
    if (TComponentBase::IsBeingDestroyed(control) ||
        TComponentBase::IsBeingDestroyed(control->parent()))
        return {};
    const QMetaObject* meta = control->metaObject();
    const int index = meta->indexOfProperty("Color");
    if (index < 0) return {};
    QMetaProperty property = meta->property(index);
    if (qstrcmp(property.typeName(), "TColor") != 0) return {};
    return property;
}

// ---- TFlicker ----

namespace {

// Labels that draw their own background say they are no plain labels.
bool IsPlainLabel(const QWidget* control) {
    if (!qobject_cast<const QLabel*>(control)) return false;
    const QMetaObject* meta = control->metaObject();
    const int index = meta->indexOfClassInfo("PlainLabel");
    return index < 0 || qstrcmp(meta->classInfo(index).value(), "false") != 0;
}

}  // namespace

TFlicker::TFlicker(QObject* owner) : TComponent(owner) { Family().Created(this); }

TFlicker::~TFlicker() {
    SwitchOff();
    Family().Destroyed(this);
}

TFlickerFamily& TFlicker::Family() {
    static TFlickerFamily family;
    return family;
}

void TFlicker::SwitchOff() {
    SetFlickerEnabled(false);
    SetOneShotEnabled(false);
}

void TFlicker::SetStdColor(TColor color) {
    // No comparison: setting it again pushes it onto the control.
    stdColor_ = color;
    WriteCtrlColor(color);
}

void TFlicker::SetFlickerCtrl(QWidget* control) {
    // A custom colour stays and moves onto the new control; a default one is replaced by
    // the new control's colour.
    const bool retain = flickerCtrl_ && IsStdColorStored();
    flickerCtrl_ = control;
    if (!retain) stdColor_ = ReadCtrlColor();
    WriteCtrlColor(stdColor_);
    if (control) FreeNotification(control);
}

bool TFlicker::IsStdColorStored() {
    QWidget* control = flickerCtrl_;
    if (IsPlainLabel(control)) return ReadCtrlColor() != clBtnFace;
    if (qobject_cast<QDateTimeEdit*>(control)) return ReadCtrlColor() != clWindow;
    return true;
}

TColor TFlicker::ReadCtrlColor() {
    QWidget* control = flickerCtrl_;
    const QMetaProperty property = ColorPropertyOf(control);
    if (!property.isValid() || !property.isReadable()) return clBtnFace;
    return property.read(control).value<TColor>();
}

void TFlicker::WriteCtrlColor(TColor color) {
    QWidget* control = flickerCtrl_;
    const QMetaProperty property = ColorPropertyOf(control);
    if (!property.isValid() || !property.isWritable()) return;
    property.write(control, QVariant::fromValue(color));
}

void TFlicker::Notification(QObject* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // A running flicker goes on without a control: reads give clBtnFace, writes do nothing.
    if (operation == opRemove && component && component == flickerCtrl_.data())
        flickerCtrl_ = nullptr;
}
