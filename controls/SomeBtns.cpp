#include "controls/SomeBtns.h"

TTriStateBtn::TTriStateBtn(QWidget* parent) : TBlinkBtn(parent) {
    SetBlinkColor(clYellow);
    SetOneShotColor(clWhite);
}

TTriStateBtn::~TTriStateBtn() {
    Destroying();
    // Switched off here, while the rules above still take part.
    SwitchOff();
}

QString TTriStateBtn::FaceText(TTriState state) const {
    return state == tsOn ? onText_ : state == tsBlink ? blinkText_ : offText_;
}

void TTriStateBtn::SetColor(TColor c) {
    // Unlike the lamp's, an inactive button's colour leaves its blinking alone.
    if (IsLoading() || !IsLampActive()) {
        SetPlainColor(c);
        return;
    }
    ApplyTriStateColor(*this, c);
}

void TTriStateBtn::SetBlinkEnabled(bool enabled) {
    if (!IsLoading() && !IsDestroying() && IsLampActive()) {
        if (!CanBlink() && lampState_ == tsBlink) lampState_ = tsOff;
        enabled = lampState_ == tsBlink;
        if (enabled && HasTexts()) SetCaption(blinkText_);
    }
    TBlinkBtn::SetBlinkEnabled(enabled);
}

void TTriStateBtn::SetLampState(TTriState state) {
    if (state == lampState_ || !AcceptsState(state)) return;
    lampState_ = state;
    SetColor(Color());
}

void TTriStateBtn::Reapply() {
    SetBlinkEnabled(BlinkEnabled());
    SetColor(Color());
}

template <class T>
void TTriStateBtn::SetAndReapply(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Reapply();
}

void TTriStateBtn::SetOnColor(TColor color) { SetAndReapply(onColor_, color); }
void TTriStateBtn::SetOffColor(TColor color) { SetAndReapply(offColor_, color); }
void TTriStateBtn::SetOnText(const QString& text) { SetAndReapply(onText_, text); }
void TTriStateBtn::SetOffText(const QString& text) { SetAndReapply(offText_, text); }
void TTriStateBtn::SetBlinkText(const QString& text) { SetAndReapply(blinkText_, text); }

void TTriStateBtn::Click() {
    if (winkEnabled_) {
        // Joining the engine now captures the off colour as the one to return to; a flash
        // that already runs is not restarted.
        SetPlainColor(offColor_);
        SetOneShotEnabled(true);
        repaint();
    }
    if (!lampMode_) {
        const TTriState next = lampState_ == tsOff     ? fromOff_
                               : lampState_ == tsBlink ? fromBlink_
                                                       : fromOn_;
        if (next != lampState_) {
            SetLampState(next);
            repaint();
        }
    }
    TBlinkBtn::Click();
}

void TTriStateBtn::Loaded() {
    TBlinkBtn::Loaded();
    if (IsLampActive() && lampMode_) {
        // An indicator is not a tab stop, and never looks pressed.
        setFocusPolicy(Qt::FocusPolicy(focusPolicy() & ~Qt::TabFocus));
        if (BevelStyle() == cbStd) SetBevelStyle(cbRaised);
    }
    Reapply();
}
