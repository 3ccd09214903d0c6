/*
 * Passes each alert to the installed beeper, which stays its caller's property, or to
 * QApplication's beep while none is installed.
 */
#include "platform/shell/MessageBeep.h"

#include <QApplication>

namespace {
TMessageBeeper* beeper = nullptr;
}  // namespace

bool MessageBeep(unsigned type) {
    if (beeper) return beeper->MessageBeep(type);
    QApplication::beep();
    return true;
}

TMessageBeeper* SetMessageBeeper(TMessageBeeper* replacement) {
    TMessageBeeper* previous = beeper;
    beeper = replacement;
    return previous;
}
