// morvane-sign: the vendor's side of the package signatures.
//
//   morvane-sign keygen KEY          writes a new key pair: the secret key to KEY (readable by its
//                                    owner only), the public key to KEY.pub; prints the public key
//   morvane-sign sign KEY ARCHIVE CODE DATE
//                                    writes ARCHIVE.sig, the signature by the secret KEY of ARCHIVE
//                                    as the package CODE of the release dated DATE (dd/mm/yyyy,
//                                    the date the list shows for it)
//   morvane-sign verify KEYS ARCHIVE CODE DATE
//                                    checks ARCHIVE.sig against the public keys in the file KEYS
//                                    (one key, or several separated by commas, as PackageKeys
//                                    takes them), as the update client checks the package CODE
//                                    that the list dates DATE
//
// Exit status: 0 done (verify: the signature is valid), 1 verify found it not valid, 2 a usage
// error or a file that cannot be read or written.

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/calendar.h"
#include "core/checked_archive.h"
#include "core/package_keys.h"
#include "core/signature_file.h"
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

// The release date as the client writes the list's: dd/mm/yyyy.
std::string ReleaseDate(const std::string& text) {
    const std::optional<morvane::CalendarDate> date = morvane::ParseDayFirstDate(text);
    if (!date) throw Trouble{"\"" + text + "\" is not a release date dd/mm/yyyy"};
    return morvane::FormatShortDate(*date);
}

std::string PackageCode(const std::string& code) {
    if (!morvane::IsSignableCode(code))
        throw Trouble{"\"" + code +
                      "\" is not a package code (no blank, no character up to the hyphen)"};
    return code;
}

// The SHA-512 of the archive, read in pieces: an archive of any size signs in fixed memory.
morvane::Digest ArchiveDigest(const fs::path& archive, morvane::SignatureCheck& check) {
    const std::unique_ptr<morvane::DigestStream> digest = check.StartDigest();
    std::string why;
    if (!morvane::ReadInPieces(archive.string(),
                               [&](std::string_view piece) { digest->Add(piece); }, why))
        throw Trouble{why};
    return digest->Finish();
}

int Sign(const fs::path& key, const fs::path& archive, const std::string& codeText,
         const std::string& dateText) {
    const std::string code = PackageCode(codeText);
    const std::string date = ReleaseDate(dateText);
    std::vector<unsigned char> secret = ReadSecretKey(key);
    morvane::SodiumSignatureCheck check;
    const std::string message =
        morvane::SignedPackageMessage(code, date, ArchiveDigest(archive, check));
    morvane::SignatureFile file{code, date, {}};
    crypto_sign_detached(file.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret.data());
    sodium_memzero(secret.data(), secret.size());
    fs::path sig = archive;
    sig += ".sig";
    WriteFile(sig, morvane::FormatSignatureFile(file), false);
    std::cout << sig.string() << '\n';
    return kDone;
}

int Verify(const fs::path& keysFile, const fs::path& archive, const std::string& codeText,
           const std::string& dateText) {
    const std::string code = PackageCode(codeText);
    const std::string date = ReleaseDate(dateText);
    const std::string keysText = ReadLine(keysFile);
    const std::optional<std::vector<morvane::PublicKey>> keys = morvane::ParsePackageKeys(keysText);
    if (!keys || keys->empty())
        throw Trouble{keysFile.string() + " is not a list of Ed25519 public keys in base64"};
    fs::path sigPath = archive;
    sigPath += ".sig";
    std::string why;
    const std::optional<morvane::SignatureFile> file =
        morvane::ParseSignatureFile(ReadFile(sigPath), why);
    if (!file) {
        std::cout << "not valid: " << sigPath.string() << " is malformed: " << why << '\n';
        return kNotValid;
    }
    morvane::SodiumSignatureCheck check;
    if (!check.Ready()) throw Trouble{"libsodium could not be initialised"};
    if (!fs::is_regular_file(archive)) throw Trouble{"cannot read " + archive.string()};
    const morvane::SignatureVerdict verdict =
        morvane::VerifyPackageFile(archive.string(), code, date, *file, *keys, check);
    if (!verdict.key) {
        std::cout << "not valid: " << verdict.why << '\n';
        return kNotValid;
    }
    std::cout << "valid: key " << *verdict.key + 1 << " of " << keys->size() << '\n';
    return kDone;
}

int Usage() {
    std::cerr << "usage: morvane-sign keygen KEY\n"
                 "       morvane-sign sign KEY ARCHIVE CODE DATE\n"
                 "       morvane-sign verify KEYS ARCHIVE CODE DATE\n";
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
        if (args[0] == "sign" && args.size() == 5) return Sign(args[1], args[2], args[3], args[4]);
        if (args[0] == "verify" && args.size() == 5)
            return Verify(args[1], args[2], args[3], args[4]);
    } catch (const Trouble& t) {
        std::cerr << "morvane-sign: " << t.what << '\n';
        return kTrouble;
    } catch (const std::exception& e) {
        std::cerr << "morvane-sign: " << e.what() << '\n';
        return kTrouble;
    }
    return Usage();
}
