// Termination signals: SIGTERM (a logout, a process manager), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal closed) close the main
// form as its close button does, from the message loop, so that the forms'
// OnDestroy handlers run and the program ends as after any close.
//
// The handler itself only notes the signal and wakes the loop (both safe in
// a signal handler, on whichever thread the signal lands); the loop closes
// the main form at its next turn, nested loops included. A second signal
// while the program is closing ends the process at once, with the signal's
// default action: whoever sends it does not want to wait.
#pragma once

namespace vcl {

// Installs the handlers; call once, from main(), before the loop runs.
void CloseOnTerminationSignals();

// How many termination signals have arrived so far (for tests).
int TerminationSignalCount();

}  // namespace vcl
