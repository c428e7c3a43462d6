#pragma once

namespace morvane {

// Named steps of an install at which the tests of the whole program make it stop or fail, to
// show what a kill or a fault at that very moment leaves behind. Inert unless the environment
// names the step:
//   MORVANE_TEST_KILL_AT=STEP or STEP:N   the process kills itself (no clean-up of any kind)
//                                         the first, or the N-th, time STEP is reached
//   MORVANE_TEST_FAIL_AT=STEP or STEP:N   StepFails(STEP) answers true that time
// The steps: "download" (just before a package's transfer), "extract-entry" (before each entry
// is written to the staging folder), "journal" (the journal is on the disk, no move made yet),
// "place" (before each move into place; also the step that MORVANE_TEST_FAIL_AT makes fail),
// "placed" (every move made, the journal still there), "removed" (the old program file removed
// after the moves, the journal still there), "undo" (before each step of the undo after a
// failed move, the journal turned round), "clean-up" (the journal gone, the
// replaced files not yet removed), "recover-place" and "recover-undo" (before each step of a
// start that finishes or undoes a killed install), "recover-clean-up".
// The variables are read each time a step is reached; the steps are counted by this process
// from the moment the variable took its present value.

// Kills the process here when the environment asks for it.
void ReachStep(const char* step);

// True when the environment asks this step to fail this time. Each of the two variables has
// its own count.
bool StepFails(const char* step);

}  // namespace morvane
