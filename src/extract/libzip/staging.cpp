#include "extract/libzip/staging.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

namespace {

// Removing a file whose blocks go back to the disk waits for the disk (a discard, a journal
// commit); the files the staging folder holds after an install over an existing tree are the
// replaced ones, often thousands. Those waits overlap when several threads remove them.
void RemoveFilesInParallel(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        files.push_back(it->path());
    constexpr std::size_t kFilesPerThread = 64;
    const std::size_t threads = std::min<std::size_t>(
        {8, std::max(1u, std::thread::hardware_concurrency()), files.size() / kFilesPerThread});
    if (threads < 2) return;
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::error_code ignored;
            for (std::size_t i = next++; i < files.size(); i = next++)
                std::filesystem::remove(files[i], ignored);
        });
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

StagingFolder::StagingFolder(const std::filesystem::path& target)
    : m_path(target / kStagingFolderName) {}

StagingFolder::~StagingFolder() {
    if (!m_created) return;
    RemoveFilesInParallel(m_path);
    std::error_code ec;
    // Left behind when it cannot be removed (a file still open elsewhere on Windows): the next
    // extraction removes it first.
    std::filesystem::remove_all(m_path, ec);
}

UnzipError StagingFolder::Create() {
    std::error_code ec;
    // A link planted under this name is removed itself; remove_all never follows it.
    std::filesystem::remove_all(m_path, ec);
    if (ec)
        return {kUnzipDiskFull,
                "cannot remove the staging folder a previous run left: " + ec.message()};
    if (!std::filesystem::create_directory(m_path, ec) || ec)
        return {kUnzipDiskFull, "cannot create the staging folder: " +
                                    (ec ? ec.message() : std::string("it exists"))};
    m_created = true;
    for (std::size_t shard = 0; shard < kStagingShards; ++shard) {
        if (!std::filesystem::create_directory(m_path / std::to_string(shard), ec) || ec)
            return {kUnzipDiskFull, "cannot create the staging folder: " +
                                        (ec ? ec.message() : std::string("it exists"))};
    }
    return {};
}

std::filesystem::path StagingFolder::StagedFile(std::uint64_t index) const {
    return m_path / std::to_string(index % kStagingShards) / std::to_string(index);
}

std::filesystem::path StagingFolder::BackupFile(std::size_t n) const {
    return m_path / ("old-" + std::to_string(n));
}

}  // namespace morvane
