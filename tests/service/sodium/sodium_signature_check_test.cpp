#include "service/sodium/sodium_signature_check.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

template <std::size_t N>
std::array<unsigned char, N> FromHex(const std::string& hex) {
    std::array<unsigned char, N> bytes{};
    EXPECT_EQ(hex.size(), 2 * N);
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

std::string BytesFromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct Vector {
    const char* key;
    const char* message;
    const char* signature;
};

// The first three test vectors of RFC 8032 (Ed25519), section 7.1.
const Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(SodiumSignatureCheckTest, AcceptsTheStandardVectorsAndNothingChangedInThem) {
    SodiumSignatureCheck check;
    ASSERT_TRUE(check.Ready());
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        const PublicKey key = FromHex<kPublicKeyBytes>(v.key);
        const std::string message = BytesFromHex(v.message);
        const Signature signature = FromHex<kSignatureBytes>(v.signature);
        EXPECT_TRUE(check.Verify(message, signature, key));

        // One bit anywhere: in the message, in either half of the signature, in the key.
        if (!message.empty()) {
            std::string changed = message;
            changed[0] ^= 0x01;
            EXPECT_FALSE(check.Verify(changed, signature, key));
        }
        EXPECT_FALSE(check.Verify(message + '\0', signature, key));
        for (std::size_t at : {0u, 31u, 32u, 63u}) {
            Signature changed = signature;
            changed[at] ^= 0x01;
            EXPECT_FALSE(check.Verify(message, changed, key)) << "signature byte " << at;
        }
        PublicKey otherKey = key;
        otherKey[5] ^= 0x01;
        EXPECT_FALSE(check.Verify(message, signature, otherKey));
    }
    // Another vector's key and signature are not this message's.
    EXPECT_FALSE(check.Verify(BytesFromHex(kVectors[1].message),
                              FromHex<kSignatureBytes>(kVectors[2].signature),
                              FromHex<kPublicKeyBytes>(kVectors[2].key)));
}

TEST(SodiumSignatureCheckTest, RefusesTheSecondFormOfAValidSignature) {
    // The group order L, little-endian: S + L satisfies the same equation as S, and a check
    // that did not demand S < L would take it.
    const auto order = FromHex<32>(
        "edd3f55c1a631258d69cf7a2def9de14"
        "00000000000000000000000000000010");
    SodiumSignatureCheck check;
    const Vector& v = kVectors[0];
    Signature malleated = FromHex<kSignatureBytes>(v.signature);
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(check.Verify("", malleated, FromHex<kPublicKeyBytes>(v.key)));
}

TEST(SodiumSignatureCheckTest, RefusesAKeyOfSmallOrder) {
    // The neutral point as key, with R the neutral point and S zero: a check that let such a
    // key through would find this "signature" valid for every message.
    PublicKey neutral{};
    neutral[0] = 0x01;
    Signature forged{};
    forged[0] = 0x01;
    SodiumSignatureCheck check;
    for (const char* message : {"", "PK\x03\x04", "any archive at all"}) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(check.Verify(message, forged, neutral));
    }
}

}  // namespace
}  // namespace morvane
