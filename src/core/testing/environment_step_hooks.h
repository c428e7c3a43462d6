#pragma once

namespace morvane {

// The step hooks of the test builds: the environment names the step at which the process stops
// or a step fails.
//   MORVANE_TEST_KILL_AT=STEP or STEP:N   the process kills itself (no clean-up of any kind)
//                                         the first, or the N-th, time STEP is reached
//   MORVANE_TEST_FAIL_AT=STEP or STEP:N   StepFails(STEP) answers true that time
// The variables are read each time a step is reached; the steps are counted by this process
// from the moment the variable took its present value. Only test programs link this (the
// library morvane_test_hooks); the shipped program reads none of these variables.
void UseEnvironmentStepHooks();

}  // namespace morvane
