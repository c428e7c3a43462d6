/*
 * Splits a target ZIP archive into byte ranges copied from a base archive and byte ranges fetched,
 * without reading any entry data. Each directory is first turned into spans sorted by offset;
 * target spans are then matched to base spans by name, and a match is decided in three pieces:
 * local header, compressed data, and whatever follows. Where a header has to be fetched, the data
 * copy rests on an assumed header length, so the plan carries a check that HeaderCheckHolds
 * settles once those bytes have arrived.
 */
#include "service/differential_plan.h"

#include <algorithm>
#include <map>

namespace morvane {

namespace {

constexpr std::uint16_t kDescriptorFlag = 0x0008;

// Entries in the order of their local headers, each with the length of its span.
struct Span {
    // Index into the layout's entries, since sorting loses directory order.
    std::size_t entry;
    std::uint64_t first;
    std::uint64_t length;
};

// A span runs to the next local header, the last one to the directory. Returns nothing and sets
// why if a span cannot hold its entry.
std::optional<std::vector<Span>> SpansOf(const ArchiveLayout& a, std::string& why) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        spans.push_back({i, a.entries[i].localOffset, 0});
    std::sort(spans.begin(), spans.end(),
              [](const Span& x, const Span& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t end =
            i + 1 < spans.size() ? spans[i + 1].first : a.end.directoryOffset;
        const ZipEntryRecord& e = a.entries[spans[i].entry];
        // A lower bound: the local extra field's length is not known from the directory. With a
        // 30-byte fixed part, a 5-byte name and 200 bytes of data, a span of 235 passes and 234
        // fails.
        const std::uint64_t least = kLocalHeaderFixedBytes + e.name.size() + e.compressedSize;
        // The first test keeps the unsigned subtraction from wrapping when the last entry starts
        // past the directory.
        if (end < spans[i].first || end - spans[i].first < least) {
            why = "the entry \"" + e.name + "\" overlaps the next one or the directory";
            return std::nullopt;
        }
        spans[i].length = end - spans[i].first;
    }
    return spans;
}

// Leaves out localOffset, so an entry that moved still matches, and extra, which the header
// comparison deals with.
bool SameEntry(const ZipEntryRecord& a, const ZipEntryRecord& b) {
    return a.name == b.name && a.versionNeeded == b.versionNeeded && a.flags == b.flags &&
           a.method == b.method && a.time == b.time && a.date == b.date && a.crc == b.crc &&
           a.compressedSize == b.compressedSize && a.uncompressedSize == b.uncompressedSize;
}

}  // namespace

std::uint64_t DifferentialPlan::FetchBytes() const {
    std::uint64_t total = 0;
    for (const ByteSpan& s : fetches) total += s.length;
    return total;
}

std::optional<DifferentialPlan> PlanDifferential(const ArchiveLayout& target,
                                                 const ArchiveLayout& base,
                                                 const BaseReader& readBase, std::string& why) {
    const auto targetSpans = SpansOf(target, why);
    if (!targetSpans) return std::nullopt;
    std::string baseWhy;
    // A base that does not tile is no error: byName stays empty and every entry is fetched.
    const auto baseSpans = SpansOf(base, baseWhy);

    // The previous archive's entries by name; a name it holds twice is taken from neither.
    std::map<std::string, const Span*> byName;
    std::map<std::string, int> seen;
    if (baseSpans)
        for (const Span& s : *baseSpans) {
            const std::string& name = base.entries[s.entry].name;
            // The count in seen keeps a third occurrence from putting the name back after the
            // second erased it.
            if (++seen[name] == 1) byName[name] = &s;
            else byName.erase(name);
        }

    DifferentialPlan plan;
    ByteRanges fetch;
    auto copy = [&plan](std::uint64_t first, std::uint64_t baseFirst, std::uint64_t length) {
        if (length == 0) return;
        if (!plan.copies.empty()) {
            CopyPiece& last = plan.copies.back();
            // Extends the last piece only if both sides continue: after {0, 50, 30}, a copy to 30
            // from 80 merges, one from 90 starts a new piece.
            if (last.first + last.length == first && last.baseFirst + last.length == baseFirst) {
                last.length += length;
                return;
            }
        }
        plan.copies.push_back({first, baseFirst, length});
    };

    const std::uint64_t firstEntry =
        targetSpans->empty() ? target.end.directoryOffset : targetSpans->front().first;
    fetch.Add(0, firstEntry);
    for (const Span& span : *targetSpans) {
        const ZipEntryRecord& entry = target.entries[span.entry];
        const auto found = byName.find(entry.name);
        const Span* from = found == byName.end() ? nullptr : found->second;
        if (from == nullptr || from->length != span.length ||
            !SameEntry(entry, base.entries[from->entry])) {
            fetch.Add(span.first, span.length);
            continue;
        }
        // The previous archive's local header, as it is on disk.
        const auto fixed = readBase(from->first, kLocalHeaderFixedBytes);
        // Two reads are needed: the fixed part gives the lengths of the name and extra field, and
        // so how much to read for the whole header.
        const auto header = fixed ? ParseLocalHeader(*fixed) : std::nullopt;
        const std::uint64_t headerLength = header ? header->Length() : 0;
        const auto headerBytes = header ? readBase(from->first, headerLength) : std::nullopt;
        // Also guarantees that the subtraction giving rest below cannot wrap.
        if (!headerBytes || headerLength + entry.compressedSize > span.length) {
            fetch.Add(span.first, span.length);
            continue;
        }
        const std::string baseExtra =
            headerBytes->substr(kLocalHeaderFixedBytes + header->nameLength);
        const bool determined = (baseExtra.empty() || baseExtra == entry.extra) &&
                                *headerBytes == LocalHeaderOf(entry, baseExtra);
        if (determined) {
            copy(span.first, from->first, headerLength);
        } else {
            fetch.Add(span.first, headerLength);
            // The data copy below starts at headerLength, which is the base's; this check catches
            // a new header of another length.
            plan.checks.push_back({span.first, headerLength, span.entry});
        }
        copy(span.first + headerLength, from->first + headerLength, entry.compressedSize);
        // After the data: the entry's data descriptor, or bytes no record describes.
        const std::uint64_t rest = span.length - headerLength - entry.compressedSize;
        // With a 45-byte header and 200 bytes of data in a span of 261, rest is 16 at offset 245.
        const std::uint64_t restAt = headerLength + entry.compressedSize;
        bool restCopied = false;
        if (rest > 0 && (entry.flags & kDescriptorFlag) != 0 && rest <= 24) {
            const std::string expected = DataDescriptorOf(entry, std::size_t(rest));
            const auto have = readBase(from->first + restAt, rest);
            restCopied = !expected.empty() && have && *have == expected;
        }
        if (restCopied) copy(span.first + restAt, from->first + restAt, rest);
        else fetch.Add(span.first + restAt, rest);
        // Counts entries whose data is copied, even if their header or trailing bytes are fetched.
        ++plan.entriesCopied;
    }
    fetch.Add(target.end.directoryOffset, target.size - target.end.directoryOffset);
    plan.fetches = fetch.Spans();
    return plan;
}

bool HeaderCheckHolds(const HeaderCheck& check, const ZipEntryRecord& entry,
                      const std::string& fetched) {
    const auto header = ParseLocalHeader(fetched);
    // Both lengths must match exactly, or the copied data would not begin where the header ends.
    if (!header || header->Length() != check.length || fetched.size() != check.length)
        return false;
    if (fetched.substr(kLocalHeaderFixedBytes, header->nameLength) != entry.name ||
        header->flags != entry.flags || header->method != entry.method)
        return false;
    // Sizes and CRC either as the directory says, or left to a data descriptor.
    const bool zip64 = entry.compressedSize >= 0xffffffffu || entry.uncompressedSize >= 0xffffffffu;
    // Sizes too large for the header's 32-bit fields cannot be compared there, so only the CRC is.
    const bool asDirectory = header->crc == entry.crc &&
                             (zip64 || (header->compressedSize == entry.compressedSize &&
                                        header->uncompressedSize == entry.uncompressedSize));
    const bool deferred = (entry.flags & kDescriptorFlag) != 0 && header->crc == 0 &&
                          header->compressedSize == 0 && header->uncompressedSize == 0;
    return asDirectory || deferred;
}

}  // namespace morvane
