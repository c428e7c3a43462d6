#include "core/program_version.h"

#ifndef MORVANE_VERSION_REVISION
#error "MORVANE_VERSION_REVISION must come from the project version"
#endif

namespace morvane {

int ProgramRevision() { return MORVANE_VERSION_REVISION; }

}  // namespace morvane
