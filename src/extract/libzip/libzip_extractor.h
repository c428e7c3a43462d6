#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/archive_extractor.h"

namespace morvane {

// Extraction over libzip, all or nothing: every entry is checked before anything is written,
// then unpacked into a staging folder inside the target, and only when all of them succeeded
// moved into place. A failure leaves the target folder as it was.
class LibzipExtractor final : public ArchiveExtractor {
public:
    // The bytes free to this program on the file system of a folder; empty when unknown.
    using FreeSpaceQuery = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

    // freeSpace asks the file system itself when not given.
    explicit LibzipExtractor(FreeSpaceQuery freeSpace = nullptr) : m_freeSpace(std::move(freeSpace)) {}

    std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::string& error) override;

private:
    FreeSpaceQuery m_freeSpace;
};

}  // namespace morvane
