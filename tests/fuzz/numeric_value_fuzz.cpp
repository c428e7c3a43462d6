// The numeric-value reading on arbitrary text: the size column of the package list and the
// program code of the details request.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/numeric_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = morvane::NumericValue(text);
    MORVANE_FUZZ_CHECK(!std::isnan(value));

    // Blanks, tabs and line feeds count nowhere: taking them all out changes nothing.
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n') compact += c;
    MORVANE_FUZZ_CHECK(morvane::NumericValue(compact) == value);

    // A whole number written by the number-to-text conversion reads back as itself.
    const std::string written = morvane::NumberText(value);
    MORVANE_FUZZ_CHECK(!written.empty() && written.front() != ' ');
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        MORVANE_FUZZ_CHECK(morvane::NumericValue(written) == value);
    return 0;
}
