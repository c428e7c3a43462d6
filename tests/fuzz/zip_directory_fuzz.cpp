// The reading of an archive's end records and directory, and the plan built from them, on
// arbitrary bytes: whatever reads as an archive, the plan against itself copies or fetches
// every byte exactly once, and what it makes is the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "service/differential_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto end = morvane::ParseZipEnd(bytes, bytes.size(), why);
    if (!end) return 0;
    MORVANE_FUZZ_CHECK(end->directoryOffset + end->directorySize == end->directoryEnd);
    MORVANE_FUZZ_CHECK(end->directoryEnd <= bytes.size());
    const auto entries = morvane::ParseCentralDirectory(
        std::string_view(bytes).substr(end->directoryOffset, end->directorySize), end->entryCount,
        why);
    if (!entries) return 0;
    const morvane::ArchiveLayout layout{bytes.size(), *end, *entries};
    const morvane::BaseReader read = [&bytes](std::uint64_t offset, std::uint64_t length)
        -> std::optional<std::string> {
        if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
        return bytes.substr(offset, length);
    };
    const auto plan = morvane::PlanDifferential(layout, layout, read, why);
    if (!plan) return 0;
    std::string made(bytes.size(), '\0');
    std::vector<bool> set(bytes.size(), false);
    for (const auto& c : plan->copies)
        for (std::uint64_t i = 0; i < c.length; ++i) {
            MORVANE_FUZZ_CHECK(c.first + i < bytes.size() && !set[c.first + i]);
            made[c.first + i] = bytes[c.baseFirst + i];
            set[c.first + i] = true;
        }
    for (const auto& f : plan->fetches)
        for (std::uint64_t i = 0; i < f.length; ++i) {
            MORVANE_FUZZ_CHECK(f.first + i < bytes.size() && !set[f.first + i]);
            made[f.first + i] = bytes[f.first + i];
            set[f.first + i] = true;
        }
    for (bool b : set) MORVANE_FUZZ_CHECK(b);
    MORVANE_FUZZ_CHECK(made == bytes);
    return 0;
}
