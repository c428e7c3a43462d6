#pragma once

#include "core/run_lock.h"
#include "core/session.h"

namespace morvane {

// Right after the load sequence, before anything reads or writes the upgrade folder: takes
// the installation's run lock for the rest of the process, then finishes an install that a
// killed run left. When another run holds the lock, this one touches nothing: the message
// "Aggiornamento già in corso" (interactive only), the reason in the run record, and the
// program ends with kExitRunInProgress.
void GuardTheRun(Session& s, RunLock& lock);

}  // namespace morvane
