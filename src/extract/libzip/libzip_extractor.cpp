#include "extract/libzip/libzip_extractor.h"

#include <zip.h>

#include <filesystem>
#include <new>
#include <vector>

#include "extract/libzip/archive_layout.h"
#include "extract/libzip/entry_checks.h"
#include "extract/libzip/entry_name.h"
#include "extract/libzip/entry_pool.h"
#include "extract/libzip/extraction_plan.h"
#include "extract/libzip/folder_times.h"
#include "extract/libzip/name_filter.h"
#include "extract/libzip/placement.h"
#include "extract/libzip/progress_meter.h"
#include "extract/libzip/staging.h"
#include "extract/libzip/zip_handle.h"
#include "core/code_page.h"
#include "core/paths.h"
#include "core/test_hooks.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

bool MethodSupported(std::uint16_t method) {
    return method == kMethodStored || method == kMethodDeflated || method == kMethodDeflate64 ||
           zip_compression_method_supported(method, 0) != 0;
}

std::string ProgramText(const std::string& utf8) { return Utf8ToCp1252(utf8); }

UnzipError List(const std::vector<CheckedEntry>& entries, const UnzipOptions& options,
                UnzipCallbacks& callbacks) {
    bool any = false;
    for (const CheckedEntry& e : entries) {
        if (!IsSelected(e.name, options.include, options.exclude)) continue;
        any = true;
        const std::string name = ProgramText(e.name);
        callbacks.Message(e.size, name);
        callbacks.Print(std::to_string(e.size) + "  " + name + "\n");
    }
    if (!options.include.empty() && !any)
        return {kUnzipNoMatch, "no entry matches the names to list"};
    return {};
}

struct Answers {
    std::size_t kept = 0;
    bool cancelled = false;
};

// Every question is asked before anything is written, so that the operator's answers decide
// what the one move into place does.
Answers AskAboutExisting(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::vector<PlannedEntry>& plan) {
    Answers answers;
    std::string folder = options.targetDir;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += kSeparator;
    for (PlannedEntry& p : plan) {
        if (!p.existing || options.overwriteFiles) continue;
        if (options.promptOverwrite && !answers.cancelled) {
            std::string shown = p.relativeName;
            for (char& c : shown)
                if (c == '/') c = kSeparator[0];
            switch (callbacks.Replace(folder + ProgramText(shown))) {
                case kReplaceYes:
                    continue;
                case kReplaceCancel:
                    answers.cancelled = true;
                    break;
                default:
                    break;
            }
        }
        p.keep = true;
        ++answers.kept;
    }
    return answers;
}

// The target folder, created where it is missing; removed again unless the extraction got
// every entry into place.
class TargetFolder {
public:
    explicit TargetFolder(fs::path path) : m_path(std::move(path)) {}
    ~TargetFolder() {
        if (!m_committed) RemoveCreatedFolders(m_created);
    }

    UnzipError Create() {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = m_path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec) || ec)
                return {kUnzipDiskFull, "cannot create the target folder \"" + Utf8FromPath(*it) +
                                            "\": " + ec.message()};
            m_created.push_back(*it);
        }
        return {};
    }
    void Commit() { m_committed = true; }

private:
    fs::path m_path;
    std::vector<fs::path> m_created;
    bool m_committed = false;
};

std::optional<std::uintmax_t> FreeSpaceOf(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return space.available;
}

// What the install takes on the disk until its end: every file it writes, in whole blocks,
// and the files it replaces, which stay until every entry is in place (kept as copies where
// the file system cannot give them a second name).
std::uintmax_t SpaceNeeded(const fs::path& target, const std::vector<PlannedEntry>& plan) {
    constexpr std::uintmax_t kBlock = 4096;
    std::uintmax_t needed = kBlock;  // the journal
    for (const PlannedEntry& p : plan) {
        if (p.keep || p.entry->directory) continue;
        needed += (p.entry->size + kBlock - 1) / kBlock * kBlock;
        if (!p.existing) continue;
        std::error_code ec;
        const std::uintmax_t old = fs::file_size(target / p.relative, ec);
        if (!ec) needed += old;
    }
    return needed;
}

UnzipError Run(const UnzipOptions& options, UnzipCallbacks& callbacks,
               const LibzipExtractor::FreeSpaceQuery& freeSpace) {
    if (options.zipPath.empty()) return {kUnzipBadParameter, "no archive is named"};
    if (!options.listOnly && options.targetDir.empty())
        return {kUnzipBadParameter, "no target folder is named"};
    const fs::path archive = PathFromText(options.zipPath);

    ArchiveLayout layout;
    if (UnzipError error = ReadArchiveLayout(archive, layout)) return error;
    if (UnzipError error = CheckLayout(layout)) return error;
    ZipArchive zip;
    if (UnzipError error = zip.Open(archive)) return error;
    std::vector<LibraryEntry> library;
    if (UnzipError error = zip.Describe(library)) return error;
    std::vector<CheckedEntry> entries;
    if (UnzipError error = CheckEntries(layout, library, MethodSupported, entries)) return error;
    if (options.listOnly) return List(entries, options, callbacks);
    // An archive of nothing is a package that went wrong on its way: installing it would
    // report the package installed and remove the files it was to replace.
    if (entries.empty()) return {kUnzipWarning, "the archive holds no entries"};

    std::vector<PlannedEntry> plan;
    if (UnzipError error = PlanExtraction(entries, options, plan)) return error;
    fs::path target = PathFromText(options.targetDir).lexically_normal();
    if (!target.has_filename() && target.has_parent_path() && target != target.root_path())
        target = target.parent_path();
    if (UnzipError error = CheckDestinations(target, plan)) return error;
    const Answers answers = AskAboutExisting(options, callbacks, plan);

    const bool whole = !answers.cancelled && answers.kept == 0;
    std::uint64_t total = 0;
    bool anyChange = false;
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        anyChange = true;
        if (!p.entry->directory) total += p.entry->size;
    }
    if (anyChange) {
        TargetFolder targetFolder(target);
        if (UnzipError error = targetFolder.Create()) return error;
        const std::uintmax_t needed = SpaceNeeded(target, plan);
        const std::optional<std::uintmax_t> available =
            freeSpace ? freeSpace(target) : FreeSpaceOf(target);
        if (available && *available < needed)
            return {kUnzipDiskFull, "the package needs " + std::to_string(needed) +
                                        " bytes in \"" + Utf8FromPath(target) + "\" and only " +
                                        std::to_string(*available) + " are free there"};
        StagingFolder staging(target);
        if (UnzipError error = staging.Create()) return error;
        ProgressMeter progress(callbacks, total);
        progress.Start();
        if (UnzipError error = WriteEntries(zip.get(), archive, layout, plan, staging, progress))
            return error;
        progress.Finish();
        // The old program file goes only with a whole install, and under its journal.
        const InstallRecord record{Utf8FromPath(archive.filename()), options.reportCode,
                                   whole ? ObsoleteNames(options.obsoleteFiles)
                                         : std::vector<std::string>()};
        if (UnzipError error = MoveIntoPlace(target, plan, staging, record)) return error;
        targetFolder.Commit();
    } else if (whole) {
        InstallJournal nothingMoved;
        nothingMoved.removals = ObsoleteNames(options.obsoleteFiles);
        RemoveListedFiles(target, nothingMoved);
    }
    SetFolderTimes(target, plan);
    if (answers.cancelled)
        return {kUnzipCancelled, "replacing was stopped at a question; " +
                                     std::to_string(answers.kept) + " existing files kept"};
    if (answers.kept != 0)
        return {kUnzipWarning, std::to_string(answers.kept) + " existing files kept"};
    return {};
}

}  // namespace

std::int32_t LibzipExtractor::Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                                      std::string& error) {
    UnzipError result;
    try {
        result = Run(options, callbacks, m_freeSpace);
    } catch (const std::bad_alloc&) {
        result = {kUnzipNoMemory, "out of memory"};
    } catch (const std::exception& e) {
        result = {kUnzipDiskFull, e.what()};
    }
    // The messages name entries in UTF-8; the program's texts are in its code page, which the
    // run record converts once more.
    error = ProgramText(result.message);
    return result.code;
}

}  // namespace morvane
