#include "service/package_signature.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/calendar.h"
#include "core/checked_archive.h"
#include "core/package_keys.h"
#include "core/paths.h"
#include "service/package_download.h"

namespace morvane {

namespace {

constexpr int kNotFound = 404;

bool Refuse(Session& s, const std::string& archive, const std::string& why) {
    s.checkedArchive.reset();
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

SignatureVerdict CheckSignature(const SignatureFile& file, std::string_view code,
                                std::string_view date, const Digest& archiveDigest,
                                const std::vector<PublicKey>& keys, SignatureCheck& check) {
    SignatureVerdict verdict;
    // The file's own code and date are only what it claims: they tell which of the three
    // disagrees, while the signature is checked over the list's code and date alone.
    if (file.code != code) {
        verdict.why =
            "the signature is for the package " + file.code + ", not for " + std::string(code);
        return verdict;
    }
    if (file.date != date) {
        verdict.why = "the signature is for the release of " + file.date + ", not for the one of " +
                      std::string(date) + " that the list shows";
        return verdict;
    }
    const std::string message = SignedPackageMessage(code, date, archiveDigest);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (check.Verify(message, file.signature, keys[i])) {
            verdict.key = i;
            return verdict;
        }
    }
    verdict.why = "the signature is not valid for the archive with any of the " +
                  std::to_string(keys.size()) +
                  " keys (the archive was changed after signing, or another key signed it)";
    return verdict;
}

SignatureVerdict VerifyPackageFile(const std::string& path, std::string_view code,
                                   std::string_view date, const SignatureFile& file,
                                   const std::vector<PublicKey>& keys, SignatureCheck& check) {
    const std::unique_ptr<DigestStream> digest = check.StartDigest();
    SignatureVerdict verdict;
    if (!ReadInPieces(
            path, [&](std::string_view piece) { digest->Add(piece); }, verdict.why))
        return verdict;
    return CheckSignature(file, code, date, digest->Finish(), keys, check);
}

bool AcceptPackageSignature(Session& s) {
    s.checkedArchive.reset();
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
    const std::optional<SignatureFile> file = ParseSignatureFile(reply.body, why);
    if (!file) return Refuse(s, archive, "the signature file " + url + " is malformed: " + why);

    // The bytes are digested as they are read into the copy that the extraction then reads,
    // so that what is installed is what was checked.
    const std::unique_ptr<DigestStream> digest = s.signatures->StartDigest();
    std::shared_ptr<CheckedArchive> checked = CheckedArchive::Take(
        archive, [&](std::string_view piece) { digest->Add(piece); }, why);
    if (!checked)
        return Refuse(s, archive, "the archive could not be read for its signature check: " + why);
    const std::string date =
        FormatShortDate(s.v.table.PgmDate[static_cast<std::size_t>(s.v.CurrentRow)]);
    const SignatureVerdict verdict =
        CheckSignature(*file, code, date, digest->Finish(), *keys, *s.signatures);
    if (!verdict.key) {
        checked.reset();
        return Refuse(s, archive, verdict.why);
    }
    s.checkedArchive = std::move(checked);
    s.Diagnose("Package " + code + ": signature verified with key " +
               std::to_string(*verdict.key + 1) + " of " + std::to_string(keys->size()));
    return true;
}

std::string ArchiveToExtract(const Session& s) {
    if (s.checkedArchive) return s.checkedArchive->Path();
    return LocalArchivePath(s.v.WorkRoot, s.v.CurrentPgm);
}

}  // namespace morvane
