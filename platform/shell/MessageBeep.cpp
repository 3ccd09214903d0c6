#include "platform/shell/MessageBeep.h"

#include <QApplication>

namespace {
TMessageBeepHook& Hook() {
    static TMessageBeepHook hook;
    return hook;
}
}  // namespace

bool MessageBeep(unsigned type) {
    if (Hook()) {
        Hook()(type);
        return true;
    }
    QApplication::beep();
    return true;
}

void SetMessageBeepHook(TMessageBeepHook hook) { Hook() = std::move(hook); }
