#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// What the start of a run did about an install that an earlier run did not end.
struct RecoveryOutcome {
    std::vector<std::string> record;  // one line each, for the run record; empty: nothing left
    bool finished = true;  // false when a journal is left that could not be carried out
};

// Finishes what a killed run left in the upgrade folder's staging folder, before anything
// looks at the installed files. With a journal that goes forward, every staged file still
// there is moved into place; with one that goes back, every kept file comes back; then the
// journal and the staging folder go. Every step can be taken again if this is killed too. A
// staging folder without a journal (a run killed before its first move) is only removed; a
// damaged journal is never acted on: its staging folder is set aside under a name of its own.
RecoveryOutcome RecoverInterruptedInstall(const std::filesystem::path& upgradeFolder);

}  // namespace morvane
