#pragma once

#include <cstdint>

#include "core/archive_extractor.h"

namespace morvane {

// Passes the bytes written on to the progress callback, about a hundred times in a whole
// extraction: the window repaints on every call, and that must not cost the extraction time.
class ProgressMeter {
public:
    ProgressMeter(UnzipCallbacks& callbacks, std::uint64_t total);

    void Start();
    void Add(std::uint64_t bytes);
    void Finish();

private:
    void Report();

    UnzipCallbacks& m_callbacks;
    std::uint64_t m_total;
    std::uint64_t m_step;
    std::uint64_t m_done = 0;
    std::uint64_t m_reported = 0;
};

}  // namespace morvane
