#pragma once

#include <string>
#include <utility>

#include "core/archive_extractor.h"

namespace morvane {

// An extractor that holds each extraction until a release file appears, then removes the file
// and extracts. The end-to-end tests use it to act on the window while it is busy extracting,
// for as long as they need and no longer. Only in morvane-update-test, the program built for
// those tests, and only put in place when the environment variable
// MORVANE_TEST_HOLD_EXTRACTION names the release file.
class HeldExtractor final : public ArchiveExtractor {
public:
    HeldExtractor(ArchiveExtractor& inner, std::string releaseFile)
        : m_inner(inner), m_releaseFile(std::move(releaseFile)) {}

    std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::string& error) override;

private:
    ArchiveExtractor& m_inner;
    std::string m_releaseFile;
};

// The release file named by MORVANE_TEST_HOLD_EXTRACTION, or empty when it is not set.
std::string HoldExtractionReleaseFile();

}  // namespace morvane
