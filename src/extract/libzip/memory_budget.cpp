#include "extract/libzip/memory_budget.h"

namespace morvane {

MemoryBudget::Lease::Lease(MemoryBudget& budget, std::size_t bytes)
    : m_budget(budget), m_bytes(bytes) {
    m_budget.Acquire(m_bytes);
}

MemoryBudget::Lease::~Lease() { m_budget.Release(m_bytes); }

void MemoryBudget::Acquire(std::size_t bytes) {
    std::unique_lock lock(m_mutex);
    m_released.wait(
        lock, [&] { return m_held == 0 || (m_held <= m_limit && bytes <= m_limit - m_held); });
    m_held += bytes;
}

void MemoryBudget::Release(std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    m_released.notify_all();
}

}  // namespace morvane
