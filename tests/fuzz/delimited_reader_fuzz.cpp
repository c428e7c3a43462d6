// The host's delimited reader on arbitrary bytes: what Workspace.set, Uid.set or
// AutoUpdate.set may hold after a damaged disk, a careless editor or another program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "startup/delimited_file.h"

using morvane::ParseDelimitedFields;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    // Uid.set reads one field, AutoUpdate.set two, Workspace.set eighteen.
    const std::vector<std::string> all = ParseDelimitedFields(content, 18);
    MORVANE_FUZZ_CHECK(all.size() <= 18);
    std::size_t bytes = 0;
    for (const std::string& field : all) {
        // A line end always ends a field, quoted or not: a damaged quote cannot swallow the
        // lines after it.
        MORVANE_FUZZ_CHECK(field.find_first_of("\r\n") == std::string::npos);
        bytes += field.size();
    }
    MORVANE_FUZZ_CHECK(bytes <= size);

    // Reading fewer fields gives the same first fields: fields 3 and 7 are found at their
    // places whatever the reader is asked for.
    for (std::size_t maxFields : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        const std::vector<std::string> some = ParseDelimitedFields(content, maxFields);
        MORVANE_FUZZ_CHECK(some.size() <= maxFields);
        MORVANE_FUZZ_CHECK(some.size() <= all.size());
        for (std::size_t i = 0; i < some.size(); ++i) MORVANE_FUZZ_CHECK(some[i] == all[i]);
    }
    return 0;
}
