#pragma once
// What a later launch's request, or a call over the session bus, does to the running window.

#include <QString>

#include "app/CommandLine.h"

class TForm1;

namespace Remote {

// --start starts that countdown (stopping a running or paused one first, as Stop would);
// otherwise the window comes out of the tray to the front.
void Apply(TForm1& form, const CommandLine::Request& request);
// Sets the total time and presses Start, as the user would.
void StartCountdown(TForm1& form, const QString& total);

// The countdown's state, as the button shows it.
enum class State { kIdle, kRunning, kPaused };
State StateOf(const TForm1& form);
// "idle", "running", "paused".
QString StateName(State state);
// What --status prints: the remaining time, or the time entry's total while idle.
QString StatusTime(const TForm1& form);
int StatusSeconds(const TForm1& form);

// The commands of a later launch, as a click on the button would do them: pause a running
// countdown; resume or stop a paused one, with the ReStart box set quietly first (the click's
// own phrase is spoken, the box's is not). A command that does not fit the state changes
// nothing and its reply names the state it met; --status replies with the status line.
CommandLine::Reply Command(TForm1& form, CommandLine::Request::Command command);

}  // namespace Remote
