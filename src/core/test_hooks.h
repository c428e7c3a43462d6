#pragma once

namespace morvane {

// Named steps of an install at which the tests of the whole program make it stop or fail, to
// show what a kill or a fault at that very moment leaves behind. The steps: "download" (just
// before a package's transfer), "extract-entry" (before each entry is written to the staging
// folder), "journal" (the journal is on the disk, no move made yet), "place" (before each
// move into place; also the step that is made to fail), "placed" (every move made, the journal
// still there), "removed" (the old program file removed after the moves, the journal still
// there), "undo" (before each step of the undo after a failed move, the journal turned round),
// "clean-up" (the journal gone, the replaced files not yet removed), "recover-place" and
// "recover-undo" (before each step of a start that finishes or undoes a killed install),
// "recover-clean-up".
//
// The program itself puts nothing behind them: each step does nothing, and no step fails. Only
// the test builds install hooks (core/testing/environment_step_hooks.h), which the shipped
// program does not contain.

// What is done at a step. Both members are called from any thread.
struct StepHooks {
    void (*reach)(const char* step);  // may end the process
    bool (*fails)(const char* step);  // true: the step is to fail this time
};

// Puts hooks behind the steps (nullptr: none), before the steps are first reached.
void SetStepHooks(const StepHooks* hooks);

// Kills the process here when the hooks say so.
void ReachStep(const char* step);

// True when the hooks ask this step to fail this time.
bool StepFails(const char* step);

}  // namespace morvane
