#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_transfer.h"

namespace morvane {

// The package download over libcurl. The body goes to a PartialStore beside localFilename and
// is moved onto localFilename only when the whole body arrived with a success status and as
// many bytes as announced. A transfer cut by the line keeps what it received, with the body's
// validator and length, when the server gave both; the next attempt asks for the rest with
// Range and If-Range and appends a 206 that continues those bytes, takes a 200 as the whole
// new body, and on a 416 or a reply that does not agree asks again for the whole. Every other
// failure removes what was received and leaves localFilename as it was. A transfer under the
// minimum speed of CurlTimeouts for its stall time is abandoned as stalled, and one still
// running at the deadline set stops there; both fail as a cut one. A body longer than its
// reply announced (Content-Length, or the rest of the Content-Range), or than maxBodyBytes when
// nothing was announced, is refused. While it runs, the progress function is called at least
// every tenth of a second, the line silent or not.
class CurlFileTransfer final : public FileTransfer {
public:
    // The most an unannounced body may bring: a package's size in the list is a 32-bit
    // number.
    static constexpr std::int64_t kMaxBodyBytes = 0x7FFFFFFF;

    explicit CurlFileTransfer(std::int64_t maxBodyBytes = kMaxBodyBytes)
        : m_maxBodyBytes(maxBodyBytes) {}

    // Large reads from the socket and large writes to the disk: a package is tens of
    // megabytes, and a system call per 16 KiB chunk would dominate its transfer.
    static constexpr std::size_t kReceiveBufferBytes = 256u * 1024u;
    static constexpr std::size_t kWriteBufferBytes = 1024u * 1024u;

    TransferOutcome Attempt(const std::string& url, const std::string& localFilename,
                            const ProgressFn& progress) override;
    bool Download(const std::string& url, const std::string& localFilename,
                  const ProgressFn& progress, std::string& error) override;
    void SetDeadline(std::chrono::steady_clock::time_point deadline) override {
        m_deadline = deadline;
    }

private:
    std::int64_t m_maxBodyBytes;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace morvane
