// Ctrl-C. The first asks the run to stop as a player stops: the file being
// played ends where it is (closed, so the plug-in plays out what it holds),
// the plug-in quits, the summary of what played so far follows, marked
// interrupted, and the exit code is 130. A second Ctrl-C ends the process at
// once, with the same code.
#pragma once

namespace play {

// Installs the SIGINT handler; the run asks Interrupted() where it waits.
void CatchInterrupts();
bool Interrupted();

}  // namespace play
