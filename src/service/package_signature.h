#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "core/signature_check.h"

namespace morvane {

// The package's signature file, beside its archive: the package URL followed by ".sig".
std::string SignatureUrl(const std::string& downloadBaseUrl, const std::string& code);

// The signature a signature file holds: the standard base64 of 64 bytes on one line, with one
// optional line end (LF or CR LF) after it. Nothing for any other text; why then says what is
// wrong with it.
std::optional<Signature> ParseSignatureFile(std::string_view text, std::string& why);

// The position in keys of the first key whose signature of archive this is, or nothing.
std::optional<std::size_t> MatchingKey(std::string_view archive, const Signature& signature,
                                       const std::vector<PublicKey>& keys, SignatureCheck& check);

// The check of the archive of CurrentPgm just downloaded, before anything of it is installed.
// With no key in PackageKeys nothing is asked for and the archive stands. Otherwise the
// signature file is fetched and the archive checked against every key: true when one of them
// signed it, or when there is no signature file (HTTP 404) and signatures are not required.
// A refused archive is removed. Every outcome leaves a line in the run record saying which
// check decided it.
bool AcceptPackageSignature(Session& s);

}  // namespace morvane
