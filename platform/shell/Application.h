#pragma once
// The application object's services the window relies on: its title, and the display of an
// error that escaped an event handler (a message box titled with the application title).

#include <QString>
#include <exception>

class QWidget;

namespace Application {

QString Title();
void SetTitle(const QString& title);

// Ends the program as soon as it can: a modal box open now (an error shown during start-up
// or shutdown) is closed, the event loop ends, and no further box is opened (their messages
// go to the standard error stream). The shutdown itself still runs.
void Terminate();
// The process is ending now, with no event loop to return to (the display is gone): no box
// is opened from here on (their messages go to the standard error stream).
void TerminateNow();
bool Terminated();

// Shows the error's message in a message box titled with the application title.
void ShowException(const std::exception& error);
void ShowMessage(const QString& message);

// Where ShowMessage goes. Tests put a display of their own in place to see the messages
// instead of a modal box.
class TMessageDisplay {
public:
    virtual ~TMessageDisplay() = default;
    virtual void ShowMessage(const QString& message) = 0;
};

// Puts 'display' in place (null: the message box) and returns the one it replaces (null for
// the message box). Main thread only.
TMessageDisplay* SetMessageDisplay(TMessageDisplay* display);

// Runs an event handler; an error that escapes it is shown and the program goes on.
template <typename F>
void Guard(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

}  // namespace Application
