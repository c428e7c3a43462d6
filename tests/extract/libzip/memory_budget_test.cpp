#include "extract/libzip/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace morvane::test {
namespace {

TEST(MemoryBudgetTest, WritersTogetherNeverHoldMoreThanTheLimitAndALargerShareWaitsToBeAlone) {
    constexpr std::size_t kLimit = 1000;
    MemoryBudget budget(kLimit);
    std::atomic<std::size_t> held = 0;
    std::atomic<std::size_t> most = 0;
    std::atomic<bool> oversizedShared = false;
    std::atomic<int> oversizedHolders = 0;

    auto hold = [&](std::size_t bytes) {
        MemoryBudget::Lease lease(budget, bytes);
        const std::size_t now = held += bytes;
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (bytes > kLimit) {
            ++oversizedHolders;
            if (now != bytes) oversizedShared = true;
        } else if (oversizedHolders.load() != 0) {
            oversizedShared = true;
        }
        std::this_thread::yield();
        if (bytes > kLimit) --oversizedHolders;
        held -= bytes;
    };

    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 300; ++i) {
                // Shares from a few bytes to the whole budget, and now and then one beyond it.
                const std::size_t bytes = (i * 37 + t * 101) % kLimit + 1;
                hold(i % 97 == 13 ? kLimit * 2 : bytes);
            }
        });
    for (std::thread& thread : threads) thread.join();

    // The oversized shares count too: they are the only ones allowed past the limit.
    EXPECT_EQ(most.load(), kLimit * 2);
    EXPECT_FALSE(oversizedShared) << "a share beyond the budget was held along with another";
    EXPECT_EQ(held.load(), 0u);

    // Without the oversized ones the limit itself holds.
    most = 0;
    threads.clear();
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 300; ++i) hold((i * 53 + t * 7) % kLimit + 1);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(most.load(), kLimit);
    EXPECT_GT(most.load(), 0u);
}

}  // namespace
}  // namespace morvane::test
