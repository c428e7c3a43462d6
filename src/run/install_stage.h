#pragma once

#include "core/session.h"

namespace morvane {

// Timer2's tick: skips an unchecked row, or downloads, extracts and reports one checked row;
// after the last row closes the run.
void InstallStageTick(Session& s);

}  // namespace morvane
