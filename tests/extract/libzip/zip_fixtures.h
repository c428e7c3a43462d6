#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/archive_extractor.h"
#include "support/scratch_folder.h"

namespace morvane::test {

namespace fs = std::filesystem;

// Bytes that deflate to about a third of their size, the same for the same seed.
std::string SampleData(std::size_t size, std::uint32_t seed);

// One entry written through libzip's own writer. A name ending with "/" is a folder.
struct ZipItem {
    std::string name{};
    std::string data{};
    bool deflate = true;
    std::optional<std::time_t> mtime{};
    std::optional<std::uint32_t> unixMode{};  // the whole mode, type bits included
    bool encrypt = false;
};
void WriteZip(const fs::path& path, const std::vector<ZipItem>& items);

// One entry of an archive written byte by byte, where every field can be made to lie.
struct RawEntry {
    std::string name{};                      // the central directory's name bytes
    std::optional<std::string> localName{};  // the local header's, when it is to differ
    std::string data{};                      // before compression
    std::uint16_t method = 0;                // 8 deflates data; any other writes it as it is
    std::optional<std::string> packed{};     // the bytes written as data, when not those
    std::optional<std::uint16_t> localMethod{};
    std::uint16_t flags = 0;
    std::uint16_t versionMadeBy = 20;  // MS-DOS host
    std::uint32_t externalAttributes = 0;
    std::uint16_t dosTime = 12 << 11;                   // 12:00:00
    std::uint16_t dosDate = (40 << 9) | (1 << 5) | 15;  // 15/01/2020
    std::string centralExtra{};
    std::string localExtra{};
    bool zip64 = false;
    bool dataDescriptor = false;
    std::optional<std::uint32_t> crc{};  // declared, when not the data's
    std::optional<std::uint64_t> size{};
    std::optional<std::uint64_t> compressedSize{};
    bool writeLocal = true;  // false: no record of its own; headerOffset says where it points
    std::optional<std::uint64_t> headerOffset{};
};

struct RawArchive {
    std::vector<RawEntry> entries{};
    bool zip64End = false;  // Zip64 end records even when nothing needs them
    std::uint16_t disk = 0;
};

std::string BuildRawZip(const RawArchive& archive);
// The local header and data of one entry, as BuildRawZip writes them.
std::string LocalRecord(const RawEntry& entry);
// An extra field block of one field.
std::string ExtraField(std::uint16_t id, const std::string& data);
// An Info-ZIP Unicode Path field giving utf8 as the name of an entry that stores stored; with
// matching false its CRC is not that of stored.
std::string UnicodePathField(const std::string& stored, const std::string& utf8,
                             bool matching = true);
std::string Little(std::uint64_t value, int bytes);

// What a folder holds, to compare before and after: type, size, content, time, link target.
struct NodeState {
    char type = '?';  // f file, d folder, l link
    std::uintmax_t size = 0;
    std::string content{};  // small files whole, larger ones by hash
    std::int64_t mtime = 0;
    std::string linkTarget{};
    bool operator==(const NodeState&) const = default;
};
using Snapshot = std::map<std::string, NodeState>;
Snapshot TakeSnapshot(const fs::path& root);
std::ostream& operator<<(std::ostream& out, const NodeState& state);

// Records what the extraction calls back and answers the replace question from a queue.
class RecordingCallbacks final : public UnzipCallbacks {
public:
    std::vector<std::string> printed;
    std::vector<std::pair<std::uint64_t, std::string>> messages;
    std::vector<std::string> replaceAsked;
    std::deque<std::int32_t> replaceAnswers;  // kReplaceYes once used up
    int passwordAsked = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::function<void(std::int64_t done, std::int64_t total)> onProgress;

    std::int32_t Print(const std::string& text) override;
    std::int32_t Replace(const std::string& existingName) override;
    std::int32_t Password() override;
    void Message(std::uint64_t size, const std::string& name) override;
    void Progress(std::int64_t done, std::int64_t total) override;
};

struct Outcome {
    std::int32_t code = -1;
    std::string error;
};

// The options the install stage passes: ask 1, overwrite 1, list 0, folder names 1.
UnzipOptions InstallOptions(const fs::path& archive, const fs::path& target);
Outcome RunExtraction(const UnzipOptions& options, UnzipCallbacks& callbacks);
Outcome RunExtraction(const UnzipOptions& options);

// A host installation in a temporary folder: the download folder with the archive's place,
// the upgrade folder holding the identity file, and a folder outside it that must never change.
class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override;

    UnzipOptions Options() const { return InstallOptions(archive, upgrade); }
    Snapshot Everything() const { return TakeSnapshot(sandbox.path()); }

    ScratchFolder sandbox;
    fs::path archive = sandbox.path() / "Temp" / "PKG.zip";
    fs::path upgrade = sandbox.path() / "Upgrade";
    fs::path outside = sandbox.path() / "outside";
};

// A path from a UTF-8 name, on every system.
inline std::filesystem::path Utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Whether this system lets a test plant symbolic links (Wine cannot make them).
inline bool SymbolicLinksCanBeMade() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path probe = fs::temp_directory_path(error) /
                           ("morvane-link-probe-" + std::to_string(std::time(nullptr)));
    fs::remove(probe, error);
    fs::create_symlink("target", probe, error);
    const bool made = !error;
    fs::remove(probe, error);
    return made;
}

#define MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS()                                               \
    if (!SymbolicLinksCanBeMade())                                                          \
    GTEST_SKIP() << "symbolic links cannot be made on this system (Wine); the test plants them"

}  // namespace morvane::test
