#pragma once
// The desktop's alert sound. Tests put a beeper of their own in its place to count the beeps.

// Type 0 is the default beep. Returns true when the beep was given.
bool MessageBeep(unsigned type);

// Where MessageBeep goes.
class TMessageBeeper {
public:
    virtual ~TMessageBeeper() = default;
    virtual bool MessageBeep(unsigned type) = 0;
};

// Puts 'beeper' in place (null: the desktop's own) and returns the one it replaces (null for
// the desktop's). Main thread only.
TMessageBeeper* SetMessageBeeper(TMessageBeeper* beeper);
