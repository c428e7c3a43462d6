#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace morvane {

// Called while a transfer or an extraction runs: done of total bytes, total not positive
// when it is unknown.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// How one attempt at a download ended.
enum class TransferEnd {
    Complete,        // the whole body is in place at the local file
    NetworkFailure,  // the line failed (no connection, cut, stalled): another attempt may do
    Refused,         // an error status from the server, or nothing that can be fetched
    LocalFailure,    // the file could not be written (a full disk, a missing folder)
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Refused;
    std::int64_t resumedFrom = 0;  // bytes an earlier attempt received, not fetched again
    std::int64_t held = 0;         // after a network failure: bytes kept for the next attempt
    std::string error;             // why it failed, for the log
};

// Copies the resource at a URL into a local file, synchronously.
class FileTransfer {
public:
    virtual ~FileTransfer() = default;

    // One attempt, which may take up what an earlier one left of the same file. A transfer
    // that cannot resume has only Download, and its failures are never retried.
    virtual TransferOutcome Attempt(const std::string& url, const std::string& localFilename,
                                    const ProgressFn& progress) {
        TransferOutcome outcome;
        outcome.end = Download(url, localFilename, progress, outcome.error)
                          ? TransferEnd::Complete
                          : TransferEnd::Refused;
        return outcome;
    }

    // The moment by which the attempts that follow must end: one still running then stops as
    // a cut one would (NetworkFailure), keeping what it received for a later attempt. A
    // transfer that cannot be bounded ignores it.
    virtual void SetDeadline(std::chrono::steady_clock::time_point) {}

    // True only when the whole body arrived with a success status and is in place at
    // localFilename. A failed transfer leaves nothing at localFilename. error receives why it
    // failed, for the log.
    virtual bool Download(const std::string& url, const std::string& localFilename,
                          const ProgressFn& progress, std::string& error) = 0;
};

}  // namespace morvane
