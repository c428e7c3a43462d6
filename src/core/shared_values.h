#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/calendar.h"

namespace morvane {

// The rows of the main window and of the program table that a run ever uses.
inline constexpr int kRowCount = 7;
// The program table has room for this many rows; only the first kRowCount are filled.
inline constexpr int kProgramTableSize = 21;

// Values of RunState. Each stage tests them one after another in one tick.
enum RunStateCode : std::int16_t {
    kStateIdle = 0,
    kStateStart = 1,
    kStateDownloading = 2,
    kStateWork = 3,          // check: ask for the list; install: extract the archive
    kStateInterrupt = 10,
    kStateClosing = 15,
    kStateEnd = 17,
};

// Process exit statuses.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitHostNotFound = 2;       // Workspace.set could not be opened
inline constexpr int kExitExtractionFailed = 3;   // unattended run, an archive did not extract
inline constexpr int kExitServiceFailed = 4;      // unattended run, the list or a download failed
inline constexpr int kExitRunInProgress = 5;      // another run holds the installation

// The program table: one column per array, room for kProgramTableSize rows.
struct ProgramTable {
    std::array<std::string, kProgramTableSize> PgmName{};
    std::array<std::string, kProgramTableSize> PgmTitle{};
    std::array<CalendarDate, kProgramTableSize> PgmDate{};
    std::array<std::int32_t, kProgramTableSize> PgmSize{};
    std::array<CalendarDate, kProgramTableSize> PgmLocalDate{};
};

// Every value shared by the handlers of one process. Texts are bytes of the Windows-1252
// code page, as the host's files and the service deliver them.
struct SharedValues {
    // Established by start-up.
    std::string AutoMode;      // "1" in automatic mode, otherwise empty
    std::string HostRoot;      // field 3 of Workspace.set
    std::string WorkRoot;      // field 7 of Workspace.set
    std::string CustomerCode;  // at most 4 characters of Uid.set's first field

    std::int16_t RunStarted = 0;
    std::string CurrentPgm;
    bool RestartNeeded = false;
    std::int32_t UnzipResult = 0;

    std::int16_t RunState = kStateIdle;
    std::int16_t CurrentRow = 0;
    std::string QueryUrl;

    ProgramTable table;

    bool automatic() const { return AutoMode == "1"; }
};

}  // namespace morvane
