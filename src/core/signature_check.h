#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace morvane {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kDigestBytes = 64;

// An Ed25519 public key, a detached Ed25519 signature and a SHA-512 digest, as raw bytes.
using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;
using Digest = std::array<unsigned char, kDigestBytes>;

// The SHA-512 digest of bytes given in pieces, so that a file of any size is digested in a
// buffer of fixed size.
class DigestStream {
public:
    virtual ~DigestStream() = default;
    virtual void Add(std::string_view bytes) = 0;
    // The digest of every piece added; the stream is used up.
    virtual Digest Finish() = 0;
};

// The Ed25519 check of one detached signature, and the digest a package signature covers.
// Implemented over the cryptography library by an adapter.
class SignatureCheck {
public:
    virtual ~SignatureCheck() = default;
    // True only when signature is the key's signature of exactly these bytes.
    virtual bool Verify(std::string_view message, const Signature& signature,
                        const PublicKey& key) = 0;
    virtual std::unique_ptr<DigestStream> StartDigest() = 0;
};

}  // namespace morvane
