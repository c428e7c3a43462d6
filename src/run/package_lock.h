#pragma once

#include <chrono>

#include "core/file_lock.h"
#include "core/session.h"

namespace morvane {

// Installations that share a work root share its download folder: the archive
// WorkRoot\Temp\<code>.zip and what a cut download of it left. One run at a time works on a
// package's files there, from the deletion of the old archive to the end of the extraction,
// holding the lock file <code>.zip.lock beside the archive (never removed; the hold is the
// lock). A run that finds it held waits, saying so in the run record, for as long as a
// download may take.
inline constexpr const char* kPackageLockSuffix = ".zip.lock";
inline constexpr std::chrono::milliseconds kPackageLockPoll{250};
inline constexpr std::chrono::minutes kPackageLockWait{30};

// Takes the lock of CurrentPgm's files into lock, waiting while another run holds it (the
// window handles its events meanwhile). False, with the reason in the run record, when it
// cannot be held or the wait ran out: the download counts as failed. A code that is not a
// plain file name takes nothing and gives true; the download refuses it.
bool HoldPackageFiles(Session& s, FileLock& lock);

}  // namespace morvane
