#include "ui/held_extractor.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace morvane {

namespace {

// A test that never releases must not hang its run: the hold gives up after this long.
constexpr auto kLongestHold = std::chrono::seconds(120);
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

std::int32_t HeldExtractor::Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                                    std::string& error) {
    // The window stays busy meanwhile, handling no events, as during a long extraction.
    const auto until = std::chrono::steady_clock::now() + kLongestHold;
    std::error_code ignored;
    while (!std::filesystem::exists(m_releaseFile, ignored) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPoll);
    std::filesystem::remove(m_releaseFile, ignored);
    return m_inner.Extract(options, callbacks, error);
}

std::string HoldExtractionReleaseFile() {
    const char* value = std::getenv("MORVANE_TEST_HOLD_EXTRACTION");
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace morvane
