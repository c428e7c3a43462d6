#pragma once

#include "core/session.h"

namespace morvane {

// The main window's load handler: run mode, caption, host installation, customer code and
// ".\Temp". Ends the program with kExitHostNotFound when Workspace.set cannot be opened. In
// automatic mode the caller goes on with the Avvia command.
void RunLoadSequence(Session& s, int argc, const char* const* argv);

// The activate handler: the window back to its normal state.
void OnWindowActivated(Session& s);

}  // namespace morvane
