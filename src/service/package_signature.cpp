#include "service/package_signature.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base64.h"
#include "core/package_keys.h"
#include "core/paths.h"
#include "service/package_download.h"

namespace morvane {

namespace {

constexpr int kNotFound = 404;

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool Refuse(Session& s, const std::string& archive, const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove(PathFromText(archive), ignored);
    s.Diagnose("Package " + s.v.CurrentPgm + " refused: " + why + "; its archive " + archive +
               " was removed");
    return false;
}

}  // namespace

std::string SignatureUrl(const std::string& downloadBaseUrl, const std::string& code) {
    return PackageUrl(downloadBaseUrl, code) + ".sig";
}

std::optional<Signature> ParseSignatureFile(std::string_view text, std::string& why) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with("\n"))
        text.remove_suffix(1);
    if (text.empty()) {
        why = "it is empty";
        return std::nullopt;
    }
    const std::optional<std::string> raw = DecodeBase64(text);
    if (!raw) {
        why = "it is not one line of standard base64";
        return std::nullopt;
    }
    if (raw->size() != kSignatureBytes) {
        why = "it holds " + std::to_string(raw->size()) + " bytes, not the " +
              std::to_string(kSignatureBytes) + " of an Ed25519 signature";
        return std::nullopt;
    }
    Signature signature;
    std::copy(raw->begin(), raw->end(), signature.begin());
    return signature;
}

std::optional<std::size_t> MatchingKey(std::string_view archive, const Signature& signature,
                                       const std::vector<PublicKey>& keys, SignatureCheck& check) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (check.Verify(archive, signature, keys[i])) return i;
    return std::nullopt;
}

bool AcceptPackageSignature(Session& s) {
    const std::optional<std::vector<PublicKey>> keys = ParsePackageKeys(s.settings.PackageKeys);
    if (keys && keys->empty()) return true;

    const std::string& code = s.v.CurrentPgm;
    const std::string archive = LocalArchivePath(s.v.WorkRoot, code);
    // Start-up refuses such settings before any request; should one get here all the same, the
    // package is not taken on trust.
    if (!keys) return Refuse(s, archive, "the PackageKeys setting is not a list of keys");
    if (!s.settingsUsable) return Refuse(s, archive, "the settings are unusable");
    if (s.signatures == nullptr) return Refuse(s, archive, "no signature check is available");

    const std::string url = SignatureUrl(s.settings.DownloadBaseUrl, code);
    const HttpReply reply = s.http.OpenUrl(url);
    if (reply.failed)
        return Refuse(s, archive,
                      "the signature file " + url + " could not be fetched (" + reply.error + ")");
    if (reply.status == kNotFound) {
        if (SignaturesRequired(s.settings))
            return Refuse(
                s, archive,
                "there is no signature file " + url + " (HTTP 404) and signatures are required");
        s.Diagnose("Package " + code + " is not signed: there is no signature file " + url +
                   " (HTTP 404); it goes on unchecked, as signatures are not required");
        return true;
    }
    // Any other answer (a server error, a page of a proxy) is no proof that the package is
    // unsigned.
    if (reply.status < 200 || reply.status > 299)
        return Refuse(s, archive,
                      "the signature file " + url + " could not be fetched (HTTP " +
                          std::to_string(reply.status) + ")");

    std::string why;
    const std::optional<Signature> signature = ParseSignatureFile(reply.body, why);
    if (!signature)
        return Refuse(s, archive, "the signature file " + url + " is malformed: " + why);
    const std::optional<std::string> bytes = ReadWholeFile(archive);
    if (!bytes) return Refuse(s, archive, "the archive could not be read for its signature check");

    const std::optional<std::size_t> key = MatchingKey(*bytes, *signature, *keys, *s.signatures);
    if (!key)
        return Refuse(
            s, archive,
            "the signature is not valid for the archive with any of the " +
                std::to_string(keys->size()) +
                " keys (the archive was changed after signing, or another key signed it)");
    s.Diagnose("Package " + code + ": signature verified with key " + std::to_string(*key + 1) +
               " of " + std::to_string(keys->size()));
    return true;
}

}  // namespace morvane
