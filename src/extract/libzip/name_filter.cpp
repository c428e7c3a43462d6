#include "extract/libzip/name_filter.h"

namespace morvane {

namespace {

// A "[...]" set at pattern[p] (just after "["): whether c is in it, and where the set ends.
bool MatchSet(std::string_view pattern, std::size_t& p, char c, bool& closed) {
    bool negate = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negate = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    while (p < pattern.size() && (first || pattern[p] != ']')) {
        first = false;
        const char low = pattern[p];
        char high = low;
        if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
            high = pattern[p + 2];
            p += 2;
        }
        if (c >= low && c <= high) found = true;
        ++p;
    }
    closed = p < pattern.size();
    if (closed) ++p;
    return found != negate;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    std::size_t p = 0;
    std::size_t n = 0;
    // Where to resume after the last "*": the pattern just past it and the name position it
    // has swallowed up to.
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p, ++n;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t q = p + 1;
                bool closed = false;
                const bool in = MatchSet(pattern, q, name[n], closed);
                if (!closed) {
                    // An unclosed "[" is an ordinary character.
                    if (name[n] == '[') {
                        ++p, ++n;
                        continue;
                    }
                } else if (in) {
                    p = q, ++n;
                    continue;
                }
            } else if (pattern[p] == name[n]) {
                ++p, ++n;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool IsSelected(std::string_view name, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude) {
    bool included = include.empty();
    for (const std::string& pattern : include)
        if (!included && WildcardMatch(pattern, name)) included = true;
    if (!included) return false;
    for (const std::string& pattern : exclude)
        if (WildcardMatch(pattern, name)) return false;
    return true;
}

}  // namespace morvane
