#include "extract/libzip/writer_pool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane {

namespace {

// The calling thread passes progress on about once for this many bytes; the progress meter
// reports no finer than that either.
constexpr std::uint64_t kProgressWake = 1u << 20;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct PoolState {
    PoolState(const PoolTask& t, std::size_t c) : task(t), count(c) {}

    const PoolTask& task;
    const std::size_t count;
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> firstFailed = kNone;
    std::atomic<bool> cancelled = false;  // every job given up, whatever its position
    std::atomic<std::uint64_t> bytes = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::size_t running = 0;  // threads not yet ended
    UnzipError error;         // of firstFailed

    void Notify() {
        // Taken and dropped so that the calling thread cannot miss the wake between looking at
        // the counters and starting to wait.
        { std::lock_guard lock(mutex); }
        wake.notify_one();
    }
};

class Job final : public PoolJob {
public:
    Job(PoolState& state, std::size_t writer, std::size_t position)
        : m_state(state), m_writer(writer), m_position(position) {}

    std::size_t Writer() const override { return m_writer; }
    void Progress(std::uint64_t bytes) override {
        const std::uint64_t before = m_state.bytes.fetch_add(bytes);
        if (before / kProgressWake != (before + bytes) / kProgressWake) m_state.Notify();
    }
    bool Abandoned() const override {
        return m_state.cancelled.load() || m_position > m_state.firstFailed.load();
    }

private:
    PoolState& m_state;
    std::size_t m_writer;
    std::size_t m_position;
};

UnzipError RunJob(PoolState& state, std::size_t position, Job& job) {
    try {
        return state.task(position, job);
    } catch (const std::bad_alloc&) {
        return {kUnzipNoMemory, "out of memory"};
    } catch (const std::exception& e) {
        return {kUnzipDiskFull, e.what()};
    } catch (...) {
        return {kUnzipDiskFull, "an unknown failure while writing"};
    }
}

void Work(PoolState& state, std::size_t writer) {
    for (;;) {
        const std::size_t position = state.next.fetch_add(1);
        if (position >= state.count || position > state.firstFailed.load() ||
            state.cancelled.load())
            break;
        Job job(state, writer, position);
        UnzipError error = RunJob(state, position, job);
        if (!error) continue;
        std::lock_guard lock(state.mutex);
        if (position < state.firstFailed.load()) {
            state.error = std::move(error);
            state.firstFailed.store(position);
        }
    }
    {
        std::lock_guard lock(state.mutex);
        --state.running;
    }
    state.wake.notify_one();
}

}  // namespace

UnzipError RunWriterPool(std::size_t count, std::size_t writers, const PoolTask& task,
                         const PoolProgress& progress) {
    if (count == 0) return {};
    if (writers == 0) writers = 1;
    if (writers > count) writers = count;
    PoolState state(task, count);
    std::vector<std::thread> threads;
    threads.reserve(writers);
    for (std::size_t w = 0; w < writers; ++w) {
        {
            std::lock_guard lock(state.mutex);
            ++state.running;
        }
        try {
            threads.emplace_back(Work, std::ref(state), w);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones started do the work.
            std::lock_guard lock(state.mutex);
            --state.running;
            break;
        }
    }
    if (threads.empty()) {
        state.running = 1;
        Work(state, 0);
    }

    std::uint64_t passed = 0;
    std::exception_ptr thrown;
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] {
            return state.running == 0 || (!thrown && state.bytes.load() - passed >= kProgressWake);
        });
        const bool ended = state.running == 0;
        lock.unlock();
        const std::uint64_t now = state.bytes.load();
        if (now != passed && !thrown) {
            try {
                progress(now - passed);
            } catch (...) {
                // Every job is abandoned, and the threads end before the exception goes on.
                thrown = std::current_exception();
                state.cancelled.store(true);
            }
            passed = now;
        }
        if (ended) break;
        lock.lock();
    }
    for (std::thread& thread : threads) thread.join();
    if (thrown) std::rethrow_exception(thrown);
    return state.firstFailed.load() == kNone ? UnzipError{} : state.error;
}

}  // namespace morvane
