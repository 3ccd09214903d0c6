#pragma once
// The application object's services the window relies on: its title, and the display of an
// error that escaped an event handler (a message box titled with the application title).

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace Application {

QString Title();
void SetTitle(const QString& title);

// Shows the error's message in a message box titled with the application title.
void ShowException(const std::exception& error);
void ShowMessage(const QString& message);

// Tests see the messages instead of a modal box (empty restores the box).
using MessageHook = std::function<void(const QString& message)>;
void SetMessageHook(MessageHook hook);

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
