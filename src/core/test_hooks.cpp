#include "core/test_hooks.h"

#include <atomic>

namespace morvane {

namespace {

std::atomic<const StepHooks*> g_hooks{nullptr};

}  // namespace

void SetStepHooks(const StepHooks* hooks) { g_hooks.store(hooks); }

void ReachStep(const char* step) {
    if (const StepHooks* hooks = g_hooks.load()) hooks->reach(step);
}

bool StepFails(const char* step) {
    const StepHooks* hooks = g_hooks.load();
    return hooks != nullptr && hooks->fails(step);
}

}  // namespace morvane
