// morvane-sign: the vendor's side of the package signatures.
//
//   morvane-sign keygen KEY          writes a new key pair: the secret key to KEY (readable by its
//                                    owner only), the public key to KEY.pub; prints the public key
//   morvane-sign sign KEY ARCHIVE    writes ARCHIVE.sig, the signature of ARCHIVE by the secret KEY
//   morvane-sign verify KEYS ARCHIVE checks ARCHIVE.sig against the public keys in the file KEYS
//                                    (one key, or several separated by commas, as PackageKeys
//                                    takes them), as the update client checks a package
//
// Exit status: 0 done (verify: the signature is valid), 1 verify found it not valid, 2 a usage
// error or a file that cannot be read or written.

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/package_keys.h"
#include "service/package_signature.h"
#include "service/sodium/sodium_signature_check.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0;
constexpr int kNotValid = 1;
constexpr int kTrouble = 2;

struct Trouble {
    std::string what;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Trouble{"cannot open " + path.string()};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Trouble{"cannot read " + path.string()};
    return bytes;
}

// The file's one line, without its line end.
std::string ReadLine(const fs::path& path) {
    std::string text = ReadFile(path);
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with("\n"))
        text.pop_back();
    return text;
}

// Writes the whole file under a temporary name and then puts it in place, so a failure never
// leaves half a key or half a signature under the real name.
void WriteFile(const fs::path& path, const std::string& content, bool ownerOnly) {
    fs::path partial = path;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw Trouble{"cannot create " + partial.string()};
        if (ownerOnly) {
            std::error_code error;
            fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, error);
            if (error)
                throw Trouble{"cannot restrict " + partial.string() + ": " + error.message()};
        }
        out << content;
        out.close();
        if (!out) throw Trouble{"cannot write " + partial.string()};
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) {
        fs::remove(partial, error);
        throw Trouble{"cannot write " + path.string()};
    }
}

std::string AsText(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The secret key of a key file, checked against the public half it carries: a damaged file
// must not sign with a key whose public half the deployments do not hold.
std::vector<unsigned char> ReadSecretKey(const fs::path& path) {
    const std::optional<std::string> raw = morvane::DecodeBase64(ReadLine(path));
    if (!raw || raw->size() != crypto_sign_SECRETKEYBYTES)
        throw Trouble{path.string() + " is not a secret key written by morvane-sign keygen"};
    std::vector<unsigned char> secret(raw->begin(), raw->end());
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char derived[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, derived, secret.data());
    const bool whole = sodium_memcmp(derived, secret.data(), sizeof derived) == 0;
    sodium_memzero(derived, sizeof derived);
    if (!whole) throw Trouble{path.string() + " is damaged: its two halves do not match"};
    return secret;
}

int Keygen(const fs::path& key) {
    fs::path pub = key;
    pub += ".pub";
    // An existing key is never replaced: the packages it signed would no longer be checkable.
    for (const fs::path& p : {key, pub})
        if (fs::exists(p)) throw Trouble{p.string() + " exists already; it is not replaced"};
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    std::string secretText = morvane::EncodeBase64(AsText(secretKey, sizeof secretKey)) + "\n";
    sodium_memzero(secretKey, sizeof secretKey);
    const std::string publicText = morvane::EncodeBase64(AsText(publicKey, sizeof publicKey));
    WriteFile(key, secretText, true);
    sodium_memzero(secretText.data(), secretText.size());
    WriteFile(pub, publicText + "\n", false);
    std::cout << publicText << '\n';
    return kDone;
}

int Sign(const fs::path& key, const fs::path& archive) {
    std::vector<unsigned char> secret = ReadSecretKey(key);
    const std::string bytes = ReadFile(archive);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret.data());
    sodium_memzero(secret.data(), secret.size());
    fs::path sig = archive;
    sig += ".sig";
    WriteFile(sig, morvane::EncodeBase64(AsText(signature, sizeof signature)) + "\n", false);
    std::cout << sig.string() << '\n';
    return kDone;
}

int Verify(const fs::path& keysFile, const fs::path& archive) {
    const std::string keysText = ReadLine(keysFile);
    const std::optional<std::vector<morvane::PublicKey>> keys = morvane::ParsePackageKeys(keysText);
    if (!keys || keys->empty())
        throw Trouble{keysFile.string() + " is not a list of Ed25519 public keys in base64"};
    fs::path sigPath = archive;
    sigPath += ".sig";
    std::string why;
    const std::optional<morvane::Signature> signature =
        morvane::ParseSignatureFile(ReadFile(sigPath), why);
    if (!signature) {
        std::cout << "not valid: " << sigPath.string() << " is malformed: " << why << '\n';
        return kNotValid;
    }
    morvane::SodiumSignatureCheck check;
    if (!check.Ready()) throw Trouble{"libsodium could not be initialised"};
    const std::optional<std::size_t> match =
        morvane::MatchingKey(ReadFile(archive), *signature, *keys, check);
    if (!match) {
        std::cout << "not valid: no key of " << keysFile.string() << " signed " << archive.string()
                  << " as it is now\n";
        return kNotValid;
    }
    std::cout << "valid: key " << *match + 1 << " of " << keys->size() << '\n';
    return kDone;
}

int Usage() {
    std::cerr << "usage: morvane-sign keygen KEY\n"
                 "       morvane-sign sign KEY ARCHIVE\n"
                 "       morvane-sign verify KEYS ARCHIVE\n";
    return kTrouble;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    if (sodium_init() < 0) {
        std::cerr << "morvane-sign: libsodium could not be initialised\n";
        return kTrouble;
    }
    try {
        if (args[0] == "keygen" && args.size() == 2) return Keygen(args[1]);
        if (args[0] == "sign" && args.size() == 3) return Sign(args[1], args[2]);
        if (args[0] == "verify" && args.size() == 3) return Verify(args[1], args[2]);
    } catch (const Trouble& t) {
        std::cerr << "morvane-sign: " << t.what << '\n';
        return kTrouble;
    } catch (const std::exception& e) {
        std::cerr << "morvane-sign: " << e.what() << '\n';
        return kTrouble;
    }
    return Usage();
}
