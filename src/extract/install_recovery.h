#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What the start of a run did about an install that an earlier run did not end.
struct RecoveryOutcome {
    std::vector<std::string> record{};  // one line each, for the run record; empty: nothing left
    bool finished = true;  // false when a journal is left that could not be carried out
    // Set when an install was finished forward, to the package's code as its install report
    // names it (empty when the journal kept none): the install the killed run could not
    // report.
    std::optional<std::string> installedCode{};
};

// Finishes what a killed run left in the upgrade folder's staging folder, before anything
// looks at the installed files. With a journal that goes forward, every staged file still
// there is moved into place; with one that goes back, every kept file comes back; then the
// journal and the staging folder go. Every step can be taken again if this is killed too.
// Forward, the old files the journal lists are removed as the install would have; back, the
// folders the install created are removed again. A staging folder without a journal (a run
// killed before its first move) is only removed. Nothing is acted on unless the staging folder
// is this program's own (a real folder of this user's, open to nobody else, with real
// sub-folders) and its journal sound; no link is followed on any path read or moved. A folder
// that fails this is set aside as .morvane-staging-damaged-<random>, and of those only the
// newest is kept.
RecoveryOutcome RecoverInterruptedInstall(const std::filesystem::path& upgradeFolder);

}  // namespace morvane
