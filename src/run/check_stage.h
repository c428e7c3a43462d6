#pragma once

#include "core/session.h"

namespace morvane {

// Timer1's tick: the whole check of which packages are newer than their local copies.
void CheckStageTick(Session& s);

}  // namespace morvane
