#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace morvane {

// Called while a transfer or an extraction runs: done of total bytes, total not positive
// when it is unknown.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// Copies the resource at a URL into a local file, synchronously.
class FileTransfer {
public:
    virtual ~FileTransfer() = default;

    // True only when the whole body arrived with a success status and is in place at
    // localFilename. A failed transfer leaves nothing at localFilename. error receives why it
    // failed, for the log.
    virtual bool Download(const std::string& url, const std::string& localFilename,
                          const ProgressFn& progress, std::string& error) = 0;
};

}  // namespace morvane
