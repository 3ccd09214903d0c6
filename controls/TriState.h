#pragma once
// The three states of the tri-state lamp and the tri-state button, and the rule both follow
// for the colour (and caption) each state shows.

#include <QObject>
#include <QString>

#include "controls/Graphics.h"

namespace TriState {
Q_NAMESPACE
enum TTriState : quint8 { tsOff, tsBlink, tsOn };
Q_ENUM_NS(TTriState)
}  // namespace TriState
using TriState::tsBlink;
using TriState::tsOff;
using TriState::tsOn;
using TriState::TTriState;

// What the state rule reads of a lamp or button and what it does to it. Blinking and the
// flash are the blink engine's; syncing makes its blinking follow the state.
class TTriStateFace {
public:
    virtual TTriState FaceState() const = 0;
    virtual TColor FaceOnColor() const = 0;
    virtual TColor FaceOffColor() const = 0;
    virtual TColor FaceBlinkColor() const = 0;
    virtual TColor FaceOneShotColor() const = 0;
    virtual QString FaceText(TTriState state) const = 0;
    virtual bool FaceBlinking() const = 0;
    virtual bool FaceFlashing() const = 0;
    virtual void FaceSetCaption(const QString& caption) = 0;
    virtual void FaceSetColor(TColor color) = 0;
    virtual void FaceSyncBlink() = 0;

    // The state drives colour and caption only while the on and off colours differ.
    bool IsLampActive() const { return FaceOffColor() != FaceOnColor(); }
    bool CanBlink() const { return FaceBlinkColor() != FaceOffColor(); }
    // Only then are captions written, the state's text even when that one is empty.
    bool HasTexts() const;
    // An active face that cannot blink refuses tsBlink; an inactive one takes every state.
    bool AcceptsState(TTriState state) const;

protected:
    ~TTriStateFace() = default;
};

// The colour rule of an active face: shows the state's colour and caption, or, while it
// blinks or flashes, lets the engine's colour c pass or refuses it.
void ApplyTriStateColor(TTriStateFace& face, TColor c);
