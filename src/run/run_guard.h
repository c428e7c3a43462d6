#pragma once

#include "core/run_lock.h"
#include "core/session.h"

namespace morvane {

// At Avvia, before the check reads anything of the upgrade folder: takes the installation's
// run lock until the run ends or goes back to idle, then finishes an install that a killed
// run left. When another run holds the lock, or something that cannot be held stands at its
// name (a link, a folder, a FIFO), this one touches nothing: the message "Aggiornamento già
// in corso" (interactive only), the reason in the run record, and the program ends with
// kExitRunInProgress. A lock file that cannot be made (a missing or unwritable upgrade
// folder) is recorded, and the run goes on.
void GuardTheRun(Session& s, RunLock& lock);

}  // namespace morvane
