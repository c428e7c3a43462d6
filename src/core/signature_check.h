#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace morvane {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// An Ed25519 public key and a detached Ed25519 signature, as raw bytes.
using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;

// The Ed25519 check of one detached signature. Implemented over the cryptography library by
// an adapter.
class SignatureCheck {
public:
    virtual ~SignatureCheck() = default;
    // True only when signature is the key's signature of exactly these bytes.
    virtual bool Verify(std::string_view message, const Signature& signature,
                        const PublicKey& key) = 0;
};

}  // namespace morvane
