#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The classic unzip's wildcards on a whole stored name: "*" any run of characters ("/"
// included), "?" any one character, "[...]" one of a set ("[!...]" none of it). An empty
// pattern matches nothing.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Whether an entry is extracted: it matches one of include (or include is empty) and none of
// exclude.
bool IsSelected(std::string_view name, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude);

}  // namespace morvane
