#pragma once
// A session that ends (SIGTERM), hangs up (SIGHUP, a closed terminal) or a Ctrl+C (SIGINT)
// ends the program the way closing its window does: the settings are stored and the user's
// master volume is given back, even when an error box is open at that moment. So does an X
// display connection that breaks (Qt's xcb platform then ends the process through exit();
// its Wayland platform ends it with _exit(), which runs nothing of ours).

#include <functional>

namespace Termination {

// Puts the handlers in place; call it once the application object exists and before the
// first start-up step. From then on each of these signals calls Application::Terminate on
// the main thread, from whichever event loop runs (a message box's own included).
void EndOnSignals();

// A write to a peer that has gone (the display's server, at a logout) fails with EPIPE, which
// the connection reports as lost, instead of raising SIGPIPE, which would end the program at
// once, before its exit steps give the volume back. Programs started from this one still get
// SIGPIPE as usual. EndOnSignals does this too.
void SurviveLostPeers();

// While one of these lives, the signals end the program at once, as if it had no handlers:
// for start-up steps that may block outside any event loop (loading a library, waiting on
// the sound server) before the program has changed anything that its shutdown would put
// back. Nests.
class EndAtOnce {
public:
    EndAtOnce();
    ~EndAtOnce();
    EndAtOnce(const EndAtOnce&) = delete;
    EndAtOnce& operator=(const EndAtOnce&) = delete;
};

// The steps to run when the process ends through exit() before main() is done with the
// window: Qt's display connection breaking does that. Call it once the window exists (what
// the steps use must have been made before, so that exit() destroys it after them), and with
// an empty function before the window goes. Main thread only.
void OnExit(std::function<void()> steps);

}  // namespace Termination
