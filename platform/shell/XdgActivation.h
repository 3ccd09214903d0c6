#pragma once
// The Wayland compositor's permission to activate a window (the xdg-activation protocol): a
// token asked for on a connection of our own, which Qt's own activation of the window then
// hands to the compositor. The compositor decides: it may raise and focus the window or, as
// most do for a token that no user input backs, mark it as wanting attention.

#include <QByteArray>
#include <QString>
#include <functional>

// Asks for a token for the program 'appId' (its desktop entry's name). 'done' runs on the
// main thread with the token, or with nothing where there is no Wayland display, the
// compositor has no such protocol, or it does not answer within a second. Main thread only.
void RequestXdgActivationToken(const QString& appId, std::function<void(const QByteArray&)> done);
