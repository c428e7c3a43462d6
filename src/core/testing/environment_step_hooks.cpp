#include "core/testing/environment_step_hooks.h"

#include "core/test_hooks.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace morvane {

namespace {

// One environment variable's count of the steps reached since it took its present value.
struct Tally {
    std::mutex mutex;
    std::string value;
    std::map<std::string, long> reached;
};

// "STEP" matches the first reaching, "STEP:N" the N-th.
bool Matches(const std::string& text, const std::string& step, long count) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return text == step && count == 1;
    if (colon != step.size() || text.compare(0, colon, step) != 0) return false;
    char* end = nullptr;
    const long wanted = std::strtol(text.c_str() + colon + 1, &end, 10);
    return end != text.c_str() + colon + 1 && *end == '\0' && wanted == count;
}

// Counts this reaching of step and tells whether the variable names it.
bool Reached(Tally& tally, const char* variable, const char* step) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return false;
    std::lock_guard<std::mutex> lock(tally.mutex);
    if (tally.value != value) {
        tally.value = value;
        tally.reached.clear();
    }
    return Matches(tally.value, step, ++tally.reached[step]);
}

Tally g_kills;
Tally g_failures;

[[noreturn]] void KillSelf() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 137);
#else
    kill(getpid(), SIGKILL);
#endif
    std::_Exit(137);
}

void ReachFromEnvironment(const char* step) {
    if (Reached(g_kills, "MORVANE_TEST_KILL_AT", step)) KillSelf();
}

bool FailsFromEnvironment(const char* step) {
    return Reached(g_failures, "MORVANE_TEST_FAIL_AT", step);
}

constexpr StepHooks kEnvironmentHooks{ReachFromEnvironment, FailsFromEnvironment};

}  // namespace

void UseEnvironmentStepHooks() { SetStepHooks(&kEnvironmentHooks); }

}  // namespace morvane
