/*
 * Works out the colour, caption and blinking a three-state face shows. Everything is read and
 * written through the TTriStateFace methods, so one rule serves each class that implements them
 * and keeps no state here.
 */
#include "controls/TriState.h"

bool TTriStateFace::HasTexts() const {
    return !FaceText(tsOff).isEmpty() || !FaceText(tsBlink).isEmpty() || !FaceText(tsOn).isEmpty();
}

bool TTriStateFace::AcceptsState(TTriState state) const {
    return !IsLampActive() || state != tsBlink || CanBlink();
}

void ApplyTriStateColor(TTriStateFace& face, TColor c) {
    const TColor off = face.FaceOffColor();
    const TTriState state = face.FaceState();
    // The flash shows its own colour, and its closing write of the off colour passes too.
    if (face.FaceFlashing() && (c == off || c == face.FaceOneShotColor())) {
        face.FaceSyncBlink();
        face.FaceSetColor(c);
        return;
    }
    const bool canBlink = face.CanBlink();
    // The steady states ignore c: at this point any colour written in tsOn ends as the on colour.
    switch (state) {
        case tsOff:
        case tsOn:
            if (face.HasTexts()) face.FaceSetCaption(face.FaceText(state));
            if (canBlink) face.FaceSyncBlink();
            face.FaceSetColor(state == tsOn ? face.FaceOnColor() : off);
            break;
        case tsBlink:
            if (!canBlink) break;
            if (face.FaceBlinking()) {
                // While blinking only the two blink colours pass.
                if (c == off || c == face.FaceBlinkColor()) face.FaceSetColor(c);
            } else {
                // The off colour is written before blinking is synced, so the blink starts from
                // the unlit face.
                face.FaceSetColor(off);
                face.FaceSyncBlink();
            }
            break;
    }
}
