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

std::mutex g_mutex;
std::map<std::string, long> g_reached;

// "STEP" matches the first reaching, "STEP:N" the N-th.
bool Matches(const char* variable, const std::string& step, long count) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return false;
    const std::string text = value;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return text == step && count == 1;
    if (text.compare(0, colon, step) != 0 || colon != step.size()) return false;
    char* end = nullptr;
    const long wanted = std::strtol(text.c_str() + colon + 1, &end, 10);
    return end != text.c_str() + colon + 1 && *end == '\0' && wanted == count;
}

// Counts this reaching of step; returns the count.
long Count(const std::string& step) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ++g_reached[step];
}

[[noreturn]] void KillSelf() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 137);
#else
    kill(getpid(), SIGKILL);
#endif
    std::_Exit(137);
}

}  // namespace

void ReachStep(const char* step) {
    if (std::getenv("MORVANE_TEST_KILL_AT") == nullptr) return;
    if (Matches("MORVANE_TEST_KILL_AT", step, Count(std::string("kill ") + step))) KillSelf();
}

bool StepFails(const char* step) {
    if (std::getenv("MORVANE_TEST_FAIL_AT") == nullptr) return false;
    return Matches("MORVANE_TEST_FAIL_AT", step, Count(std::string("fail ") + step));
}

}  // namespace morvane
