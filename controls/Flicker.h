#pragma once
// Blinking and one-shot flashes driven by one shared 250 ms timer per family of controls,
// so that every synchronised member of a family changes colour on the same tick. The timer
// keeps the 250 ms grid but wakes only for the ticks at which something changes: the ticks
// between only count, and are counted when it wakes or when a member changes.

#include <QMetaProperty>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <vector>

#include "controls/Graphics.h"
#include "platform/Component.h"

class TFlickerFamily;

enum TFlickerSwitch { fsFlicker, fsOneShot };

// One member of a family: the switches, intervals and colours the engine works with, and
// the hooks through which it reads and writes the driven colour.
class TFlickerClient {
public:
    virtual ~TFlickerClient() = default;
    // Time since this member last started a switch, changed colour or was resynchronised.
    std::uint32_t ElapsedMs() const { return elapsedMs_; }

    // The flash, the same in every kind of member: its colour, switch and period.
    TColor OneShotColor() const { return oneShotColor_; }
    void SetOneShotColor(TColor color) { oneShotColor_ = color; }
    bool OneShotEnabled() const { return oneShotEnabled_; }
    virtual void SetOneShotEnabled(bool enabled) { SetSwitch(fsOneShot, enabled); }
    quint32 OneShotInterval() const { return oneShotInterval_; }
    void SetOneShotInterval(quint32 ms) { SetInterval(fsOneShot, ms); }

protected:
    // What the switch and period setters of both kinds do: a switch is turned once the
    // family has counted the ticks passed, a period is changed with the family's timer set
    // again for the next change.
    void SetSwitch(TFlickerSwitch which, bool enabled);
    void SetInterval(TFlickerSwitch which, quint32 ms);

    // The second colour of the blink, its switch and period, and the same for the flash.
    TColor flickerColor_ = clBtnFace;
    bool flickerEnabled_ = false;
    quint32 flickerInterval_ = 500;
    TColor oneShotColor_ = clBtnFace;
    bool oneShotEnabled_ = false;
    quint32 oneShotInterval_ = 500;
    bool synchro_ = true;

private:
    friend class TFlickerFamily;
    // The family the member belongs to (its kind's one).
    virtual TFlickerFamily& EngineFamily() = 0;
    virtual TComponentBase* EngineComponent() = 0;
    // Ends the flash through the member's own OneShotEnabled setter.
    virtual void EngineEndOneShot() = 0;
    // The colour the member returns to.
    virtual TColor EngineStdColor() const = 0;
    virtual TColor EngineReadColor() = 0;
    virtual void EngineWriteColor(TColor color) = 0;
    // Runs just before the member is appended to the active list.
    virtual void EngineJoining() {}

    std::uint32_t elapsedMs_ = 0;
};

// Class-wide state of one family: the shared timer, its owner and the running members.
class TFlickerFamily {
public:
    static constexpr int kTickMs = 250;

    // A member was created: the first one while nobody owns the timer creates it, stopped.
    void Created(TFlickerClient* client);
    // A member whose switches are both off is going away. If it owned the timer, the
    // timer goes with it and a surviving running member takes over a new one at once.
    void Destroyed(TFlickerClient* client);

    void SwitchChanged(TFlickerClient* client, TFlickerSwitch which);
    void ResyncAll();
    // One tick of the grid for every running member.
    void OnSharedTick();
    // Runs a write to a member's intervals: the ticks passed so far count with the old
    // values, and the timer is set again for the next change.
    template <class Write>
    void Change(Write&& write) {
        CatchUp();
        write();
        Rearm();
    }
    // Counts the ticks of the grid passed since the last one counted; a member calls it
    // before it changes a switch.
    void CatchUp();
    // Makes the next change at once when it falls due within 'soon': a caller that is
    // repainting now anyway (a new caption) then takes it into the same repaint instead of
    // waking again moments later. The grid keeps its phase.
    void ChangeIfDueWithin(std::chrono::milliseconds soon);

    const std::vector<TFlickerClient*>& ActiveList() const { return activeList_; }
    bool IsListed(const TFlickerClient* client) const;
    QTimer* SharedTimer() const { return sharedTimer_; }
    TFlickerClient* TimerOwner() const { return timerOwner_; }
    bool TimerRunning() const;

private:
    using Clock = std::chrono::steady_clock;

    void CreateTimer(TFlickerClient* owner);
    void StartTimer(TFlickerClient* starter);
    void StopTimer();
    // Ticks from the last one counted up to the next at which some member changes.
    int TicksToNextChange() const;
    void Rearm();
    void OnTimer();

    std::vector<TFlickerClient*> activeList_;
    QPointer<QTimer> sharedTimer_;
    TFlickerClient* timerOwner_ = nullptr;
    // The grid: its first tick, the ticks counted since, and the tick the timer is set for.
    bool running_ = false;
    Clock::time_point gridStart_;
    long ticksCounted_ = 0;
    long armedTick_ = 0;
    bool inTimer_ = false;
};

// Finds the control's published "Color" property of type TColor, unless the control is
// missing or it, or its owner, is being destroyed.
QMetaProperty ColorPropertyOf(const QObject* control);

class TFlicker : public TComponent, public TFlickerClient {
    Q_OBJECT
    Q_PROPERTY(QWidget* FlickerCtrl READ FlickerCtrl WRITE SetFlickerCtrl)
    Q_PROPERTY(TColor FlickerColor READ FlickerColor WRITE SetFlickerColor)
    Q_PROPERTY(bool FlickerEnabled READ FlickerEnabled WRITE SetFlickerEnabled)
    Q_PROPERTY(quint32 FlickerInterval READ FlickerInterval WRITE SetFlickerInterval)
    Q_PROPERTY(TColor OneShotColor READ OneShotColor WRITE SetOneShotColor)
    Q_PROPERTY(bool OneShotEnabled READ OneShotEnabled WRITE SetOneShotEnabled)
    Q_PROPERTY(quint32 OneShotInterval READ OneShotInterval WRITE SetOneShotInterval)
    Q_PROPERTY(TColor StdColor READ StdColor WRITE SetStdColor)
    Q_PROPERTY(bool SynchroFlicker READ SynchroFlicker WRITE SetSynchroFlicker)

public:
    explicit TFlicker(QObject* owner = nullptr);
    ~TFlicker() override;

    QWidget* FlickerCtrl() const { return flickerCtrl_; }
    void SetFlickerCtrl(QWidget* control);
    TColor FlickerColor() const { return flickerColor_; }
    void SetFlickerColor(TColor color) { flickerColor_ = color; }
    bool FlickerEnabled() const { return flickerEnabled_; }
    virtual void SetFlickerEnabled(bool enabled) { SetSwitch(fsFlicker, enabled); }
    quint32 FlickerInterval() const { return flickerInterval_; }
    void SetFlickerInterval(quint32 ms) { SetInterval(fsFlicker, ms); }
    TColor StdColor() const { return stdColor_; }
    void SetStdColor(TColor color);
    bool SynchroFlicker() const { return synchro_; }
    void SetSynchroFlicker(bool synchro) { synchro_ = synchro; }

    // Whether StdColor belongs in the stored form: not when the control shows its kind's
    // default colour (a plain label its button face, a date/time picker its window colour).
    // A QLabel is a plain label unless its class says Q_CLASSINFO("PlainLabel", "false").
    bool IsStdColorStored();

    // The class-wide timer and running list of every flicker driver.
    static TFlickerFamily& Family();

protected:
    virtual TColor ReadCtrlColor();
    virtual void WriteCtrlColor(TColor color);
    void Notification(QObject* component, TOperation operation) override;
    // Both switches off through their setters; destructors of classes that override the
    // colour hooks call it first, so the switch-off still writes through their hooks.
    void SwitchOff();

private:
    TFlickerFamily& EngineFamily() override { return Family(); }
    TComponentBase* EngineComponent() override { return this; }
    void EngineEndOneShot() override { SetOneShotEnabled(false); }
    TColor EngineStdColor() const override { return stdColor_; }
    TColor EngineReadColor() override { return ReadCtrlColor(); }
    void EngineWriteColor(TColor color) override { WriteCtrlColor(color); }

    QPointer<QWidget> flickerCtrl_;
    TColor stdColor_ = clBtnFace;
};
