#pragma once

#include <cstdint>
#include <string>

#include "core/archive_extractor.h"

namespace morvane {

// Extraction over libzip, all or nothing: every entry is checked before anything is written,
// then unpacked into a staging folder inside the target, and only when all of them succeeded
// moved into place. A failure leaves the target folder as it was.
class LibzipExtractor final : public ArchiveExtractor {
public:
    LibzipExtractor() = default;

    std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::string& error) override;
};

}  // namespace morvane
