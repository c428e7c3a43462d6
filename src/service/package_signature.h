#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "core/signature_check.h"
#include "core/signature_file.h"

namespace morvane {

// The package's signature file, beside its archive: the package URL followed by ".sig".
std::string SignatureUrl(const std::string& downloadBaseUrl, const std::string& code);

// What a signature check found: the position in the keys of the key that signed, or why none
// did (the code, the date or the archive that disagrees with the signature).
struct SignatureVerdict {
    std::optional<std::size_t> key;
    std::string why;
};

// The check of a signature file against the archive's digest and the code and release date
// (dd/mm/yyyy) the list gives for the package: valid only when one of the keys signed exactly
// these three (SignedPackageMessage).
SignatureVerdict CheckSignature(const SignatureFile& file, std::string_view code,
                                std::string_view date, const Digest& archiveDigest,
                                const std::vector<PublicKey>& keys, SignatureCheck& check);

// The same check over the archive file at path, read in pieces: what a signature proves of any
// archive file, whatever its size.
SignatureVerdict VerifyPackageFile(const std::string& path, std::string_view code,
                                   std::string_view date, const SignatureFile& file,
                                   const std::vector<PublicKey>& keys, SignatureCheck& check);

// The check of the archive of CurrentPgm just downloaded, before anything of it is installed.
// With no key in PackageKeys nothing is asked for and the archive stands. Otherwise the
// signature file is fetched and checked against the archive, the package code and the date
// the list shows for the current row, with every key: true when one of them signed all three,
// or when there is no signature file (HTTP 404) and signatures are not required. The bytes
// checked are kept in checkedArchive for the extraction. A refused archive is removed. Every
// outcome leaves a line in the run record saying which check decided it.
bool AcceptPackageSignature(Session& s);

// The file the extraction of CurrentPgm reads: the checked archive when there is one,
// otherwise the downloaded one.
std::string ArchiveToExtract(const Session& s);

}  // namespace morvane
