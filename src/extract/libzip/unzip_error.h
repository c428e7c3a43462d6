#pragma once

#include <cstdint>
#include <string>

#include "core/archive_extractor.h"

namespace morvane {

// Why an extraction stops: an UnzipCode and one line naming the entry or file and the reason.
struct UnzipError {
    std::int32_t code = kUnzipOk;
    std::string message;

    explicit operator bool() const { return code != kUnzipOk; }
};

}  // namespace morvane
