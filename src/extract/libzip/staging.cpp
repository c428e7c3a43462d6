#include "extract/libzip/staging.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/test_hooks.h"
#include "extract/install_journal.h"
#include "extract/install_recovery.h"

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
    : m_target(target), m_path(target / kStagingFolderName) {}

StagingFolder::~StagingFolder() {
    if (!m_created) return;
    std::error_code ec;
    // A journal still here is an install that could neither finish nor undo its moves: only
    // the next start, which carries it out, may remove the folder.
    if (std::filesystem::exists(std::filesystem::symlink_status(m_path / kJournalFileName, ec)))
        return;
    ReachStep("clean-up");
    RemoveFilesInParallel(m_path);
    // A replaced file still open elsewhere (Windows) goes to the folder a later run empties.
    RemoveStagingFolder(m_target);
}

UnzipError StagingFolder::Create() {
    // Start-up finishes such an install before anything else; this is for an extraction that
    // runs without it. A link planted under the folder's name is removed itself, never followed.
    const RecoveryOutcome recovery = RecoverInterruptedInstall(m_target);
    if (!recovery.finished) {
        std::string why;
        for (const std::string& line : recovery.record) why += (why.empty() ? "" : "; ") + line;
        return {kUnzipDiskFull, "the staging folder a previous run left: " + why};
    }
    if (std::string error = CreateStagingFolder(m_target); !error.empty())
        return {kUnzipDiskFull, error};
    m_created = true;
    return {};
}

std::string StagingFolder::StagedName(std::uint64_t index) { return std::to_string(index); }

std::string StagingFolder::BackupName(std::uint64_t index) {
    return "old-" + std::to_string(index);
}

std::filesystem::path StagingFolder::StagedFile(std::uint64_t index) const {
    return StagedFilePath(m_path, StagedName(index));
}

std::filesystem::path StagingFolder::BackupFile(std::uint64_t index) const {
    return m_path / BackupName(index);
}

}  // namespace morvane
