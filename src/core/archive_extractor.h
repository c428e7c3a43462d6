#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_transfer.h"

namespace morvane {

// Result codes of an extraction, the classic unzip library's: 0 is success, anything else a
// failure.
enum UnzipCode : std::int32_t {
    kUnzipOk = 0,
    kUnzipWarning = 1,       // some entries skipped (a kept existing file, a refused entry)
    kUnzipBadArchive = 2,    // damaged archive: bad structure, CRC error, entry that disagrees
    kUnzipSevere = 3,        // an entry that must never be written (unsafe name or type)
    kUnzipNoMemory = 4,
    kUnzipNotFound = 9,      // the archive is missing or is not a ZIP archive
    kUnzipBadParameter = 10,
    kUnzipNoMatch = 11,      // none of the included names is in the archive
    kUnzipDiskFull = 50,     // a file could not be written
    kUnzipEarlyEnd = 51,     // the archive ended early
    kUnzipCancelled = 80,    // the operator chose Cancel at a replace question
    kUnzipBadPassword = 82,  // an encrypted entry and no password
};

// Answers of the replace question, in the unzip library's codes.
inline constexpr std::int32_t kReplaceNo = 100;      // keep the existing file
inline constexpr std::int32_t kReplaceYes = 102;     // replace this file
inline constexpr std::int32_t kReplaceCancel = 104;  // replace no more files

struct UnzipOptions {
    std::string zipPath;
    std::string targetDir;
    bool promptOverwrite = false;
    bool listOnly = false;
    bool useFolderNames = false;
    bool overwriteFiles = false;
    std::vector<std::string> include;  // empty: every entry
    std::vector<std::string> exclude;  // empty: none
    // Paths relative to targetDir that go away once every entry is in place, unless the
    // archive itself supplies them; a failed extraction leaves them as they were.
    std::vector<std::string> obsoleteFiles;
    // The package's code as its install report names it, kept in the install journal so that
    // an install the next start finishes can be reported too.
    std::string reportCode;
};

// What the extraction calls back while it works, on the same thread.
class UnzipCallbacks {
public:
    virtual ~UnzipCallbacks() = default;
    // A line of the library's own messages (listing included).
    virtual std::int32_t Print(const std::string& text) = 0;
    // The file name already exists: kReplaceYes, kReplaceNo or kReplaceCancel.
    virtual std::int32_t Replace(const std::string& existingName) = 0;
    // Asked for an encrypted entry; returns 1 and never supplies a password.
    virtual std::int32_t Password() = 0;
    // One entry described, when listing.
    virtual void Message(std::uint64_t size, const std::string& name) = 0;
    virtual void Progress(std::int64_t done, std::int64_t total) = 0;
};

// Unpacks one ZIP archive. Implemented over the ZIP library by an adapter.
class ArchiveExtractor {
public:
    virtual ~ArchiveExtractor() = default;
    // Returns an UnzipCode. error receives why it failed, for the log, in the program's code
    // page as every text the program holds.
    virtual std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                                 std::string& error) = 0;
};

}  // namespace morvane
