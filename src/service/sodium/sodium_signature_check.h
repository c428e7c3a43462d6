#pragma once

#include "core/signature_check.h"

namespace morvane {

// Ed25519 over libsodium.
class SodiumSignatureCheck final : public SignatureCheck {
public:
    SodiumSignatureCheck();
    // False when the library could not start (it wants a source of randomness even to check);
    // every signature is then refused.
    bool Ready() const { return m_ready; }
    bool Verify(std::string_view message, const Signature& signature,
                const PublicKey& key) override;
    // SHA-512.
    std::unique_ptr<DigestStream> StartDigest() override;

private:
    bool m_ready = false;
};

}  // namespace morvane
