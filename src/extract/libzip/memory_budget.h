#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace morvane {

// The memory that writers on several threads may hold for whole entries at one time. A
// writer waits for its share until others have given theirs back; a share larger than the
// whole budget waits until nobody holds any and is then granted alone.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : m_limit(limit) {}

    // Held from construction to destruction.
    class Lease {
    public:
        Lease(MemoryBudget& budget, std::size_t bytes);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        MemoryBudget& m_budget;
        std::size_t m_bytes;
    };

    std::size_t Limit() const { return m_limit; }

private:
    void Acquire(std::size_t bytes);
    void Release(std::size_t bytes);

    const std::size_t m_limit;
    std::size_t m_held = 0;
    std::mutex m_mutex;
    std::condition_variable m_released;
};

}  // namespace morvane
