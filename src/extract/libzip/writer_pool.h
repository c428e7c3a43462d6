#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "extract/libzip/unzip_error.h"

namespace morvane {

// What a job of the pool sees of it.
class PoolJob {
public:
    virtual ~PoolJob() = default;
    // Which of the pool's threads runs the job, from 0: for state kept by each thread.
    virtual std::size_t Writer() const = 0;
    // Bytes done, passed on to the calling thread's progress.
    virtual void Progress(std::uint64_t bytes) = 0;
    // True once a job before this one has failed, or the whole run is given up: this one's
    // result no longer counts, and a long job may end early.
    virtual bool Abandoned() const = 0;
};

using PoolTask = std::function<UnzipError(std::size_t position, PoolJob& job)>;
using PoolProgress = std::function<void(std::uint64_t bytes)>;

// Runs task for the positions 0 to count - 1 on up to writers threads, handed out in order,
// and returns when every thread has ended. The result is that of the first position that
// failed, as if they had run one after another: once a job fails, no later position starts,
// and the earlier ones still run to their end. An exception a job throws is its failure
// (std::bad_alloc as out of memory). progress is called on the calling thread only, with
// the bytes the jobs reported since its last call; an exception it throws gives up every
// job and goes on to the caller once the threads have ended.
UnzipError RunWriterPool(std::size_t count, std::size_t writers, const PoolTask& task,
                         const PoolProgress& progress);

}  // namespace morvane
