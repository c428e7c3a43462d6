#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/signature_check.h"

namespace morvane {

// A package's signature file, `<code>.zip.sig` beside its archive, as the vendor's tool writes
// it: four lines, each ended by LF,
//
//   morvane-package-signature 1
//   code GESTIONE
//   date 19/12/2026
//   ed25519 <the standard base64 of the 64-byte Ed25519 signature>
//
// The code and the date say what the vendor signed, so that a refusal can say which of them
// disagrees with the list; they are trusted only because the signature covers them (see
// SignedPackageMessage), never for themselves.
struct SignatureFile {
    std::string code;  // the package code, as the list gives it: bytes above 45 only
    std::string date;  // the release date the list shows for the package, dd/mm/yyyy
    Signature signature{};

    bool operator==(const SignatureFile&) const = default;
};

inline constexpr std::string_view kSignatureFileFirstLine = "morvane-package-signature 1";

// The bytes the vendor's key signs: the first line of the file's format, a NUL, the code, a
// NUL, the date, a NUL and the SHA-512 digest of the whole archive file (64 raw bytes). The
// leading text keeps a signature of this kind from being taken for a signature of anything
// else, and the NULs, which neither a code nor a date holds, keep the fields apart.
std::string SignedPackageMessage(std::string_view code, std::string_view date,
                                 const Digest& archiveDigest);

// True for a text that can be a package code in a signature file: not empty, every byte above
// 45 (the rule that makes a code of a list row; no blank, no control character).
bool IsSignableCode(std::string_view code);

// True for a date written exactly dd/mm/yyyy (two, two and four digits) that is a valid date.
bool IsSignableDate(std::string_view date);

// The file's text for these fields: the four lines, each ended by LF.
std::string FormatSignatureFile(const SignatureFile& file);

// The fields of a signature file. Each line may end in CR LF instead of LF, and the last line
// end may be missing; anything else (another first line, the one-line form of bare base64,
// a line more or less, a code or date that could not have been written, a signature that is
// not the standard base64 of 64 bytes) gives nothing, and why says what is wrong with it.
std::optional<SignatureFile> ParseSignatureFile(std::string_view text, std::string& why);

}  // namespace morvane
