#pragma once

#include <cstddef>
#include <string>

#include "core/file_transfer.h"

namespace morvane {

// The package download over libcurl. The body goes to localFilename + ".part" in the same
// folder, which is renamed onto localFilename only when the whole body arrived with a 2xx
// status (and as many bytes as any Content-Length announced); on every failure the partial
// file is removed and localFilename is left as it was. A transfer that receives nothing for
// the stall time of CurlTimeouts is abandoned; there is no limit on its total time.
class CurlFileTransfer final : public FileTransfer {
public:
    // Large reads from the socket and large writes to the disk: a package is tens of
    // megabytes, and a system call per 16 KiB chunk would dominate its transfer.
    static constexpr std::size_t kReceiveBufferBytes = 256u * 1024u;
    static constexpr std::size_t kWriteBufferBytes = 1024u * 1024u;

    bool Download(const std::string& url, const std::string& localFilename,
                  const ProgressFn& progress, std::string& error) override;
};

}  // namespace morvane
