#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/file_transfer.h"
#include "core/range_fetcher.h"
#include "service/differential_plan.h"

namespace morvane {

// How a new release of an archive is fetched when the download folder still holds the
// previous one: the new archive's end records and central directory come first (a Range
// request for the last bytes), then only the bytes the previous archive does not hold, several
// ranges to a request, and the rest is copied from the previous archive. The result is the
// server's archive byte for byte; it replaces the previous one only once it is whole.
class DifferentialDownload {
public:
    // The last bytes asked for first: the end records and, for a package of a few hundred
    // files, most of the directory.
    static constexpr std::uint64_t kTailBytes = 16 * 1024;
    // More than this share of the archive to fetch, and the whole archive is fetched instead.
    static constexpr std::uint64_t kMostFetchedNumerator = 2, kMostFetchedDenominator = 3;
    // Ranges of one request, and the length of its Range header: within what common servers
    // take (nginx reads a request line and its headers in 8 KiB buffers).
    static constexpr std::size_t kMaxRangesPerRequest = 100;
    static constexpr std::size_t kMaxRangeHeaderBytes = 4000;
    // Gaps between ranges this short are fetched too: a part's own headers cost as much.
    static constexpr std::uint64_t kMergeGapBytes = 256;
    // One range per request: each request costs a round trip and its headers.
    static constexpr std::uint64_t kMergeGapOneRangeBytes = 4096;

    enum class End {
        Rebuilt,       // the new archive is in place, made from the previous one and the parts
        CameWhole,     // the server answered the first range with the whole archive: in place
        Failed,        // this attempt failed; transfer says how (a cut line is worth another)
        WholeInstead,  // the whole archive is to be downloaded as usual; reason says why
    };
    struct Outcome {
        End end = End::Failed;
        TransferOutcome transfer;
        std::string reason;
    };

    struct Stats {
        std::uint64_t total = 0;     // the new archive's length
        std::uint64_t planned = 0;   // bytes the plan fetches
        std::uint64_t received = 0;  // body bytes that came, a multipart reply's framing included
        std::size_t requests = 0;
        std::size_t entries = 0, entriesCopied = 0;
        bool oneRangePerRequest = false;
    };

    DifferentialDownload(RangeFetcher& fetcher, std::string url,
                         const std::filesystem::path& localFile);

    // One attempt; a later one continues what this one left.
    Outcome Attempt(const ProgressFn& progress);

    const Stats& Statistics() const { return m_stats; }
    // "12345 of 5610213 bytes fetched in 3 requests (several ranges per request), 448 of 450
    // entries copied from the previous archive", for the run's record.
    std::string Summary() const;

private:
    class Run;

    RangeFetcher& m_fetcher;
    std::string m_url;
    std::filesystem::path m_local;
    Stats m_stats;
};

// Reads the layout of an archive on disk: its end records and its central directory. Nothing,
// with why, for a file that does not read as an archive.
std::optional<ArchiveLayout> ReadArchiveLayout(const std::filesystem::path& file,
                                               std::string& why);

}  // namespace morvane
