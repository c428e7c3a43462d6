#include "extract/libzip/writer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until condition holds; false when a pool that never lets it happen would hang the test.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// What the jobs of one run did, position by position.
struct Trace {
    explicit Trace(std::size_t count) : runs(count), sawAbandoned(count) {
        for (auto& r : runs) r = 0;
        for (auto& s : sawAbandoned) s = false;
    }
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<bool>> sawAbandoned;
    std::atomic<int> running = 0;
    std::atomic<int> maxRunning = 0;

    void Enter(std::size_t position) {
        ++runs[position];
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave() { --running; }
};

TEST(WriterPoolTest, RunsEveryPositionOnceOnBoundedThreadsAndReportsProgressToTheCaller) {
    struct Case {
        std::size_t count;
        std::size_t writers;
    };
    for (const Case c : {Case{0, 4}, Case{1, 6}, Case{3, 6}, Case{2000, 6}, Case{500, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + " jobs, " + std::to_string(c.writers) + " writers");
        Trace trace(c.count);
        std::atomic<bool> badWriter = false;
        const std::thread::id caller = std::this_thread::get_id();
        std::uint64_t reported = 0;
        bool progressElsewhere = false;

        const UnzipError error = RunWriterPool(
            c.count, c.writers,
            [&](std::size_t position, PoolJob& job) {
                trace.Enter(position);
                if (job.Writer() >= c.writers) badWriter = true;
                // Over a mebibyte now and then, so that the caller is woken during the run.
                job.Progress(position % 7 == 0 ? (1u << 20) + position : position);
                trace.Leave();
                return UnzipError{};
            },
            [&](std::uint64_t bytes) {
                if (std::this_thread::get_id() != caller) progressElsewhere = true;
                reported += bytes;
            });

        EXPECT_FALSE(error) << error.message;
        std::uint64_t expected = 0;
        for (std::size_t p = 0; p < c.count; ++p) {
            EXPECT_EQ(trace.runs[p].load(), 1) << "position " << p;
            expected += p % 7 == 0 ? (1u << 20) + p : p;
        }
        EXPECT_EQ(reported, expected);
        EXPECT_FALSE(progressElsewhere) << "the window may only be called on its own thread";
        EXPECT_FALSE(badWriter);
        EXPECT_LE(trace.maxRunning.load(), static_cast<int>(c.writers));
        EXPECT_EQ(trace.running.load(), 0);
    }
}

// How the failing position fails.
enum class Failure { Error, OutOfMemory, Exception };

TEST(WriterPoolTest, AFailureStopsTheLaterPositionsAndLetsTheEarlierOnesEnd) {
    struct Case {
        const char* label;
        std::size_t writers;
        std::size_t failing;
        Failure failure;
        std::int32_t code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"an error in the middle", 4, 7, Failure::Error, kUnzipBadArchive, "damaged 7"},
        {"an error at the first position", 6, 0, Failure::Error, kUnzipBadArchive, "damaged 0"},
        {"one writer", 1, 5, Failure::Error, kUnzipBadArchive, "damaged 5"},
        {"out of memory", 4, 9, Failure::OutOfMemory, kUnzipNoMemory, "out of memory"},
        {"an exception", 3, 2, Failure::Exception, kUnzipDiskFull, "no space left"},
    };
    constexpr std::size_t kCount = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Trace trace(kCount);

        const UnzipError error = RunWriterPool(
            kCount, c.writers,
            [&](std::size_t position, PoolJob& job) -> UnzipError {
                trace.Enter(position);
                struct Leave {
                    Trace& t;
                    ~Leave() { t.Leave(); }
                } leave{trace};
                if (position == c.failing) {
                    switch (c.failure) {
                        case Failure::Error:
                            return {kUnzipBadArchive, "damaged " + std::to_string(position)};
                        case Failure::OutOfMemory:
                            throw std::bad_alloc();
                        case Failure::Exception:
                            throw std::runtime_error("no space left");
                    }
                }
                // A later job goes on until the pool gives it up: a pool that never does
                // would run every position.
                if (position > c.failing)
                    trace.sawAbandoned[position] = WaitFor([&] { return job.Abandoned(); });
                return {};
            },
            [](std::uint64_t) {});

        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        std::size_t laterStarted = 0;
        for (std::size_t p = 0; p < kCount; ++p) {
            if (p <= c.failing) {
                EXPECT_EQ(trace.runs[p].load(), 1) << "position " << p;
            } else if (trace.runs[p].load() != 0) {
                ++laterStarted;
                EXPECT_TRUE(trace.sawAbandoned[p].load()) << "position " << p;
            }
        }
        // Each of the other writers may have been inside one later job when the failure came.
        EXPECT_LE(laterStarted, c.writers - 1);
        EXPECT_EQ(trace.running.load(), 0) << "a job still ran after the pool returned";
    }
}

TEST(WriterPoolTest, TheEarliestFailureIsReportedEvenWhenItComesLast) {
    constexpr std::size_t kCount = 100;
    constexpr std::size_t kEarly = 3;
    constexpr std::size_t kLate = 9;
    std::atomic<bool> lateFailed = false;

    const UnzipError error = RunWriterPool(
        kCount, 4,
        [&](std::size_t position, PoolJob&) -> UnzipError {
            if (position == kLate) {
                lateFailed = true;
                return {kUnzipDiskFull, "late"};
            }
            if (position == kEarly) {
                // Fails only after the late failure, and a little later still, so that the pool
                // has most likely taken the late one first (a correct pool passes either way).
                if (!WaitFor([&] { return lateFailed.load(); })) return {};
                const auto until = Clock::now() + std::chrono::milliseconds(20);
                WaitFor([&] { return Clock::now() > until; });
                return {kUnzipBadArchive, "early"};
            }
            return {};
        },
        [](std::uint64_t) {});

    EXPECT_EQ(error.code, kUnzipBadArchive);
    EXPECT_EQ(error.message, "early");
}

TEST(WriterPoolTest, AProgressCallbackThatThrowsEndsEveryJobBeforeTheExceptionGoesOn) {
    constexpr std::size_t kCount = 300;
    Trace trace(kCount);
    int calls = 0;
    std::atomic<bool> neverGivenUp = false;

    auto run = [&] {
        RunWriterPool(
            kCount, 4,
            [&](std::size_t position, PoolJob& job) -> UnzipError {
                trace.Enter(position);
                job.Progress(2u << 20);
                // Long jobs stop when the pool gives them up.
                if (!WaitFor([&] { return job.Abandoned() || position % 50 != 0; }))
                    neverGivenUp = true;
                trace.Leave();
                return {};
            },
            [&](std::uint64_t) {
                ++calls;
                throw std::runtime_error("the window is gone");
            });
    };

    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(neverGivenUp) << "a running job was not told to stop";
    EXPECT_EQ(trace.running.load(), 0) << "a job still ran after the pool returned";
    std::size_t started = 0;
    for (std::size_t p = 0; p < kCount; ++p) started += trace.runs[p].load();
    EXPECT_LT(started, kCount) << "the jobs went on after the progress callback failed";
}

}  // namespace
}  // namespace morvane::test
