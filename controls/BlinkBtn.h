#pragma once
// A colour button that blinks its face and flashes once, on the blink-button family's own
// shared timer. The colour it returns to is captured when it starts running.

#include "controls/ColorBtn.h"
#include "controls/Flicker.h"

// The engine's flicker settings are the button's Blink* properties.
class TBlinkBtn : public TColorBtn, public TFlickerClient {
    Q_OBJECT
    Q_PROPERTY(TColor BlinkColor READ BlinkColor WRITE SetBlinkColor)
    Q_PROPERTY(bool BlinkEnabled READ BlinkEnabled WRITE SetBlinkEnabled)
    Q_PROPERTY(quint32 BlinkInterval READ BlinkInterval WRITE SetBlinkInterval)
    Q_PROPERTY(TColor OneShotColor READ OneShotColor WRITE SetOneShotColor)
    Q_PROPERTY(bool OneShotEnabled READ OneShotEnabled WRITE SetOneShotEnabled)
    Q_PROPERTY(quint32 OneShotInterval READ OneShotInterval WRITE SetOneShotInterval)
    Q_PROPERTY(bool SynchroBlink READ SynchroBlink WRITE SetSynchroBlink)

public:
    explicit TBlinkBtn(QWidget* parent = nullptr);
    ~TBlinkBtn() override;

    TColor BlinkColor() const { return flickerColor_; }
    void SetBlinkColor(TColor color) { flickerColor_ = color; }
    bool BlinkEnabled() const { return flickerEnabled_; }
    virtual void SetBlinkEnabled(bool enabled) { SetSwitch(fsFlicker, enabled); }
    quint32 BlinkInterval() const { return flickerInterval_; }
    void SetBlinkInterval(quint32 ms) { SetInterval(fsFlicker, ms); }
    bool SynchroBlink() const { return synchro_; }
    void SetSynchroBlink(bool synchro) { synchro_ = synchro; }

    // The colour blinking and flashing return to.
    TColor SavedColor() const { return savedColor_; }

    // The class-wide timer and running list of every blink button.
    static TFlickerFamily& Family();

protected:
    // Both switches off through their setters (see TFlicker::SwitchOff).
    void SwitchOff();

private:
    TFlickerFamily& EngineFamily() override { return Family(); }
    TComponentBase* EngineComponent() override { return this; }
    void EngineEndOneShot() override { SetOneShotEnabled(false); }
    TColor EngineStdColor() const override { return savedColor_; }
    TColor EngineReadColor() override { return Color(); }
    void EngineWriteColor(TColor color) override { SetColor(color); }
    void EngineJoining() override { savedColor_ = Color(); }

    TColor savedColor_ = clBtnFace;
};
