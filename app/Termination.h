#pragma once
// A session that ends (SIGTERM) or a Ctrl+C (SIGINT) ends the program the way closing its
// window does: the settings are stored and the user's master volume is given back, even when
// an error box is open at that moment.

namespace Termination {

// Puts the handlers in place; call it once the application object exists and before the
// first start-up step. From then on either signal calls Application::Terminate on the main
// thread, from whichever event loop runs (a message box's own included).
void EndOnSignals();

}  // namespace Termination
