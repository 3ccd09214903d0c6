#pragma once
// The desktop's alert sound. Tests put a hook in its place to count the beeps.

#include <functional>

// Type 0 is the default beep. Returns true when the beep was given.
bool MessageBeep(unsigned type);

using TMessageBeepHook = std::function<void(unsigned type)>;
// Routes every MessageBeep to 'hook' instead of the desktop; an empty hook restores the
// desktop's beep. Main thread only.
void SetMessageBeepHook(TMessageBeepHook hook);
