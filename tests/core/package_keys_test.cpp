#include "core/package_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

namespace morvane {
namespace {

std::string KeyText(unsigned char seed, std::size_t length = kPublicKeyBytes) {
    return EncodeBase64(std::string(length, static_cast<char>(seed)));
}

PublicKey Key(unsigned char seed) {
    PublicKey key;
    key.fill(seed);
    return key;
}

TEST(ParsePackageKeysTest, ReadsOneOrMoreKeysInOrder) {
    const struct {
        std::string text;
        std::vector<PublicKey> keys;
    } cases[] = {
        {"", {}},
        {KeyText(1), {Key(1)}},
        {KeyText(1) + "," + KeyText(2), {Key(1), Key(2)}},
        {" " + KeyText(2) + " ,  " + KeyText(1) + " ", {Key(2), Key(1)}},
        {KeyText(3) + "," + KeyText(3), {Key(3), Key(3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePackageKeys(c.text), c.keys);
    }
}

TEST(ParsePackageKeysTest, RefusesTheWholeListForOneBadItem) {
    const std::string good = KeyText(1);
    for (const std::string& text : {
             KeyText(1, 31),
             KeyText(1, 33),
             KeyText(1, 64),  // a secret key where the public one belongs
             good + ",",
             "," + good,
             good + ",," + good,
             std::string(" "),
             good + "," + good.substr(0, 43),
             good + ";" + good,
             good + "\t",
             good + "\n",
             std::string("not a key"),
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParsePackageKeys(text), std::nullopt);
    }
}

}  // namespace
}  // namespace morvane
