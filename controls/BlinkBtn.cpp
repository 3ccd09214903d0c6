/*
 * Ties each button's lifetime to one class-wide family object, ending blinking and flashing before
 * the button is reported destroyed.
 */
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
