#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/signature_check.h"

namespace morvane {

// The vendor's package keys as the PackageKeys setting holds them: each the standard base64 of
// a raw 32-byte Ed25519 public key, separated by commas, blanks around each allowed. An empty
// text is no key at all; anything else that is not such a list (an empty item, a key of
// another length, a character outside base64) gives nothing, never a shorter list.
std::optional<std::vector<PublicKey>> ParsePackageKeys(std::string_view text);

}  // namespace morvane
