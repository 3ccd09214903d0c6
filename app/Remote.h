#pragma once
// What a later launch's request does to the running window.

#include <QString>

#include "app/CommandLine.h"

class TForm1;

namespace Remote {

// --start starts that countdown (stopping a running or paused one first, as Stop would);
// otherwise the window comes out of the tray to the front.
void Apply(TForm1& form, const CommandLine::Request& request);
// Sets the total time and presses Start, as the user would.
void StartCountdown(TForm1& form, const QString& total);

}  // namespace Remote
