#include "core/package_keys.h"

#include <algorithm>

#include "core/base64.h"

namespace morvane {

namespace {

std::string_view StripBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::vector<PublicKey>> ParsePackageKeys(std::string_view text) {
    std::vector<PublicKey> keys;
    if (text.empty()) return keys;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::optional<std::string> raw = DecodeBase64(StripBlanks(text.substr(0, comma)));
        if (!raw || raw->size() != kPublicKeyBytes) return std::nullopt;
        PublicKey key;
        std::copy(raw->begin(), raw->end(), key.begin());
        keys.push_back(key);
        if (comma == std::string_view::npos) return keys;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace morvane
