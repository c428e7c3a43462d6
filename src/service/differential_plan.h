#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/byte_ranges.h"
#include "service/zip_directory.h"

namespace morvane {

// An archive as its central directory describes it.
struct ArchiveLayout {
    std::uint64_t size = 0;
    ZipEnd end;
    std::vector<ZipEntryRecord> entries;
};

// A piece of the new archive taken from the previous one: length bytes at baseFirst there go
// to first here.
struct CopyPiece {
    std::uint64_t first = 0;
    std::uint64_t baseFirst = 0;
    std::uint64_t length = 0;
    bool operator==(const CopyPiece&) const = default;
};

// A local header that was fetched because the directory does not determine it, while the
// data after it is copied on the belief that it is as long as the previous archive's: the
// fetched header must prove that.
struct HeaderCheck {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::size_t entry = 0;  // in the new directory
};

// How the new archive is made: every byte is either copied or fetched.
struct DifferentialPlan {
    std::vector<CopyPiece> copies;
    std::vector<ByteSpan> fetches;  // sorted, neither overlapping nor touching
    std::vector<HeaderCheck> checks;
    std::size_t entriesCopied = 0;
    std::uint64_t FetchBytes() const;
};

// Reads length bytes of the previous archive at offset; nothing when it cannot.
using BaseReader = std::function<std::optional<std::string>(std::uint64_t, std::uint64_t)>;

// The plan for the archive target from base. Each entry of target covers a span from its local
// header to the next entry's (or the directory); it is copied from the entry of base with the
// same name when both directories agree on every field a local header repeats (version needed,
// flags, method, time, date, CRC-32, sizes) and the spans are of the same length. Its local
// header is copied only when it is the header the directory gives with base's extra field,
// and that field is empty or the directory's own; otherwise the header is fetched and checked.
// A data descriptor is copied when it is the one the directory gives. Everything else (bytes
// before the first entry, changed entries, the directory and the end records) is fetched.
// Nothing, with why, when target's entries do not tile its bytes before the directory.
std::optional<DifferentialPlan> PlanDifferential(const ArchiveLayout& target,
                                                 const ArchiveLayout& base,
                                                 const BaseReader& readBase, std::string& why);

// True when the fetched header at check.first is a header of that entry of the length the copy
// after it assumed.
bool HeaderCheckHolds(const HeaderCheck& check, const ZipEntryRecord& entry,
                      const std::string& fetched);

}  // namespace morvane
