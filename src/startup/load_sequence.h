#pragma once

#include "run/session.h"

namespace morvane {

// The main window's load handler: run mode, caption, host installation, customer code,
// ".\Temp", and in automatic mode the Avvia command. Ends the program with kExitHostNotFound
// when Workspace.set cannot be opened.
void RunLoadSequence(Session& s, int argc, const char* const* argv);

// The activate handler: the window back to its normal state.
void OnWindowActivated(Session& s);

}  // namespace morvane
