#include "extract/libzip/progress_meter.h"

#include <algorithm>

namespace morvane {

namespace {

constexpr std::uint64_t kSmallestStep = 1u << 20;

}  // namespace

ProgressMeter::ProgressMeter(UnzipCallbacks& callbacks, std::uint64_t total)
    : m_callbacks(callbacks), m_total(total), m_step(std::max(total / 100, kSmallestStep)) {}

void ProgressMeter::Start() { Report(); }

void ProgressMeter::Add(std::uint64_t bytes) {
    m_done += bytes;
    if (m_done - m_reported >= m_step) Report();
}

void ProgressMeter::Finish() {
    if (m_reported != m_done) Report();
}

void ProgressMeter::Report() {
    m_reported = m_done;
    m_callbacks.Progress(static_cast<std::int64_t>(m_done), static_cast<std::int64_t>(m_total));
}

}  // namespace morvane
