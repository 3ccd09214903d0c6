#pragma once
// A blink button that is also a lamp: each of its three states shows a face colour and,
// optionally, a caption; a click moves it to the state configured for the present one and
// may wink once in white.

#include "controls/BlinkBtn.h"
#include "controls/TriState.h"

class TTriStateBtn : public TBlinkBtn, private TTriStateFace {
    Q_OBJECT
    Q_PROPERTY(TriState::TTriState FromOff READ FromOff WRITE SetFromOff)
    Q_PROPERTY(TriState::TTriState FromOn READ FromOn WRITE SetFromOn)
    Q_PROPERTY(TriState::TTriState FromBlink READ FromBlink WRITE SetFromBlink)
    Q_PROPERTY(TriState::TTriState LampState READ LampState WRITE SetLampState)
    Q_PROPERTY(bool LampMode READ LampMode WRITE SetLampMode)
    Q_PROPERTY(TColor OnColor READ OnColor WRITE SetOnColor)
    Q_PROPERTY(TColor OffColor READ OffColor WRITE SetOffColor)
    Q_PROPERTY(QString OnText READ OnText WRITE SetOnText)
    Q_PROPERTY(QString OffText READ OffText WRITE SetOffText)
    Q_PROPERTY(QString BlinkText READ BlinkText WRITE SetBlinkText)
    Q_PROPERTY(bool WinkEnabled READ WinkEnabled WRITE SetWinkEnabled)

public:
    explicit TTriStateBtn(QWidget* parent = nullptr);
    ~TTriStateBtn() override;

    TTriState FromOff() const { return fromOff_; }
    void SetFromOff(TTriState state) { fromOff_ = state; }
    TTriState FromOn() const { return fromOn_; }
    void SetFromOn(TTriState state) { fromOn_ = state; }
    TTriState FromBlink() const { return fromBlink_; }
    void SetFromBlink(TTriState state) { fromBlink_ = state; }
    TTriState LampState() const { return lampState_; }
    void SetLampState(TTriState state);
    // Indicator only: clicks do not change the state.
    bool LampMode() const { return lampMode_; }
    void SetLampMode(bool lampMode) { lampMode_ = lampMode; }
    TColor OnColor() const { return onColor_; }
    void SetOnColor(TColor color);
    TColor OffColor() const { return offColor_; }
    void SetOffColor(TColor color);
    QString OnText() const { return onText_; }
    void SetOnText(const QString& text);
    QString OffText() const { return offText_; }
    void SetOffText(const QString& text);
    QString BlinkText() const { return blinkText_; }
    void SetBlinkText(const QString& text);
    // A flash in OneShotColor on every click.
    bool WinkEnabled() const { return winkEnabled_; }
    void SetWinkEnabled(bool enabled) { winkEnabled_ = enabled; }

    // The colour rule: every colour the engine or the application sets passes it.
    void SetColor(TColor color) override;
    // The blink rule: while the state drives the button, blinking follows the state.
    void SetBlinkEnabled(bool enabled) override;
    // Wink, then the next state, then the click handler.
    void Click() override;
    void Loaded() override;

private:
    TTriState FaceState() const override { return lampState_; }
    TColor FaceOnColor() const override { return onColor_; }
    TColor FaceOffColor() const override { return offColor_; }
    TColor FaceBlinkColor() const override { return BlinkColor(); }
    TColor FaceOneShotColor() const override { return OneShotColor(); }
    QString FaceText(TTriState state) const override;
    bool FaceBlinking() const override { return BlinkEnabled(); }
    bool FaceFlashing() const override { return OneShotEnabled(); }
    void FaceSetCaption(const QString& caption) override { SetCaption(caption); }
    void FaceSetColor(TColor color) override { SetPlainColor(color); }
    // Through the blink rule, which takes the state's value.
    void FaceSyncBlink() override { SetBlinkEnabled(lampState_ == tsBlink); }
    // Re-applies both rules after a setting changed.
    void Reapply();
    template <class T>
    void SetAndReapply(T& field, const T& value);

    TTriState fromOff_ = tsOn;
    TTriState fromOn_ = tsOff;
    TTriState fromBlink_ = tsBlink;
    TTriState lampState_ = tsOff;
    bool lampMode_ = false;
    TColor onColor_ = clAqua;
    TColor offColor_ = clBtnFace;
    QString onText_;
    QString offText_;
    QString blinkText_;
    bool winkEnabled_ = false;
};
