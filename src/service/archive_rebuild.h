#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/byte_ranges.h"

namespace morvane {

// What an archive being rebuilt keeps beside its bytes, so that a later attempt continues it:
// the body it is built for and the bytes already in place.
struct RebuildRecord {
    std::string url;
    std::string validator;
    std::uint64_t total = 0;
    ByteRanges done;
};
std::string FormatRebuildRecord(const RebuildRecord& record);
std::optional<RebuildRecord> ParseRebuildRecord(std::string_view text);

// The new archive while it is made, in the download folder beside the previous one: the bytes
// in "<archive>.rebuild", the record in "<archive>.rebuild.record". Whatever else is found
// under either name (a link, a folder, a file with a second name) is never written through:
// a link or a file is removed by its name and the file made anew; a folder makes Open fail.
class ArchiveRebuild {
public:
    static constexpr const char* kSuffix = ".rebuild";
    static constexpr const char* kRecordSuffix = ".rebuild.record";

    // The rebuild of the body (url, validator, total) beside target. What an earlier attempt
    // left for that very body is kept; anything else starts empty. None, with why, when the
    // files cannot be made.
    static std::unique_ptr<ArchiveRebuild> Open(const std::filesystem::path& target,
                                                const std::string& url,
                                                const std::string& validator, std::uint64_t total,
                                                std::string& error);
    // Removes what an attempt left beside target.
    static void Remove(const std::filesystem::path& target);

    const ByteRanges& Done() const { return m_record.done; }
    std::uint64_t Total() const { return m_record.total; }

    // Writes at offset and counts the bytes as in place.
    bool Write(std::uint64_t offset, const char* data, std::size_t size);
    // Reads back bytes written before.
    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length);
    // The bytes written so far and then the record reach the files.
    bool Save();
    // Every byte is in place: the file replaces target and the record goes.
    bool Complete();
    // Both files go.
    void Discard();

    const std::string& Error() const { return m_error; }

private:
    ArchiveRebuild(std::filesystem::path target, RebuildRecord record);
    bool Fail(const std::string& what);

    std::filesystem::path m_target, m_bytes, m_recordPath;
    RebuildRecord m_record;
    std::fstream m_file;
    std::string m_error;
};

}  // namespace morvane
