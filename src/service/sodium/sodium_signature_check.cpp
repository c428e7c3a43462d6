#include "service/sodium/sodium_signature_check.h"

#include <sodium.h>

namespace morvane {

namespace {

class Sha512Stream final : public DigestStream {
public:
    Sha512Stream() { crypto_hash_sha512_init(&m_state); }
    void Add(std::string_view bytes) override {
        crypto_hash_sha512_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    }
    Digest Finish() override {
        static_assert(kDigestBytes == crypto_hash_sha512_BYTES);
        Digest digest{};
        crypto_hash_sha512_final(&m_state, digest.data());
        return digest;
    }

private:
    crypto_hash_sha512_state m_state{};
};

}  // namespace

// Safe to call more than once; negative only when the library cannot be used at all.
SodiumSignatureCheck::SodiumSignatureCheck() : m_ready(sodium_init() >= 0) {}

bool SodiumSignatureCheck::Verify(std::string_view message, const Signature& signature,
                                  const PublicKey& key) {
    static_assert(kSignatureBytes == crypto_sign_BYTES);
    static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
    if (!m_ready) return false;
    // The library refuses a key of small order and a signature whose scalar is not reduced, so
    // no second form of a valid signature passes.
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

}  // namespace morvane

namespace morvane {

std::unique_ptr<DigestStream> SodiumSignatureCheck::StartDigest() {
    return std::make_unique<Sha512Stream>();
}

}  // namespace morvane
