#pragma once

namespace morvane {

// The revision number of the program's version (3.0 revision 22), as the build stamps it; the
// main window's caption ends with it.
int ProgramRevision();

}  // namespace morvane
