#include "controls/BlinkBtn.h"

TBlinkBtn::TBlinkBtn(QWidget* parent) : TColorBtn(parent) {
    savedColor_ = Color();
    Family().Created(this);
}

TBlinkBtn::~TBlinkBtn() {
    Destroying();
    SwitchOff();
    Family().Destroyed(this);
}

TFlickerFamily& TBlinkBtn::Family() {
    static TFlickerFamily family;
    return family;
}

void TBlinkBtn::SwitchOff() {
    SetBlinkEnabled(false);
    SetOneShotEnabled(false);
}

void TBlinkBtn::SetBlinkEnabled(bool enabled) {
    if (flickerEnabled_ == enabled) return;
    Family().CatchUp();
    flickerEnabled_ = enabled;
    Family().SwitchChanged(this, fsFlicker);
}

void TBlinkBtn::SetOneShotEnabled(bool enabled) {
    if (oneShotEnabled_ == enabled) return;
    Family().CatchUp();
    oneShotEnabled_ = enabled;
    Family().SwitchChanged(this, fsOneShot);
}
