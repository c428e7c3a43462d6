#include "extract/libzip/entry_pool.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "core/test_hooks.h"

#include "extract/libzip/archive_reader.h"
#include "extract/libzip/entry_inflate.h"
#include "extract/libzip/file_times.h"
#include "extract/libzip/memory_budget.h"
#include "extract/libzip/raw_entry_writer.h"
#include "extract/libzip/writer_pool.h"

namespace morvane {

namespace {

std::size_t WriterCount(std::size_t files) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(files / kFilesPerWriter, 1, std::min(kEntryWriters, cores));
}

UnzipError WriteInPool(const std::filesystem::path& archive, const ArchiveLayout& layout,
                       const std::vector<const CheckedEntry*>& entries,
                       const StagingFolder& staging, MemoryBudget& budget,
                       ProgressMeter& progress) {
    if (entries.empty()) return {};
    ArchiveReader reader;
    if (UnzipError error = reader.Open(archive)) return error;
    const std::size_t writers = WriterCount(entries.size());
    std::vector<std::unique_ptr<RawEntryWriter>> perWriter;
    for (std::size_t w = 0; w < writers; ++w)
        perWriter.push_back(std::make_unique<RawEntryWriter>(reader, budget));
    return RunWriterPool(
        entries.size(), writers,
        [&](std::size_t position, PoolJob& job) {
            const CheckedEntry& e = *entries[position];
            ReachStep("extract-entry");
            return perWriter[job.Writer()]->Write(e, layout.entries[e.index].dataOffset,
                                                  staging.StagedFile(e.index), job);
        },
        [&](std::uint64_t bytes) { progress.Add(bytes); });
}

UnzipError WriteThroughLibzip(zip_t* zip, const std::vector<const CheckedEntry*>& entries,
                              const StagingFolder& staging, ProgressMeter& progress) {
    if (entries.empty()) return {};
    EntryInflater inflater(zip, progress);
    for (const CheckedEntry* e : entries) {
        ReachStep("extract-entry");
        const std::filesystem::path staged = staging.StagedFile(e->index);
        if (UnzipError error = inflater.Write(*e, staged)) return error;
        if (e->modified) {
            std::error_code ec;
            // A file without its date is fetched again by the next check; not worth
            // failing the package for.
            SetModificationTime(staged, *e->modified, ec);
        }
    }
    return {};
}

}  // namespace

UnzipError WriteEntries(zip_t* zip, const std::filesystem::path& archive,
                        const ArchiveLayout& layout, const std::vector<PlannedEntry>& plan,
                        const StagingFolder& staging, ProgressMeter& progress) {
    MemoryBudget budget(kEntryPoolMemory);
    std::vector<const CheckedEntry*> pooled;
    std::vector<const CheckedEntry*> serial;
    for (const PlannedEntry& p : plan) {
        if (p.keep || p.entry->directory) continue;
        (RawEntryWriter::Handles(*p.entry, budget) ? pooled : serial).push_back(p.entry);
    }
    // The pool's memory is given back before libzip's streaming takes its own.
    if (UnzipError error = WriteInPool(archive, layout, pooled, staging, budget, progress))
        return error;
    return WriteThroughLibzip(zip, serial, staging, progress);
}

}  // namespace morvane
