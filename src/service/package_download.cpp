#include "service/package_download.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/paths.h"
#include "service/archive_rebuild.h"
#include "service/differential_download.h"
#include "service/percent_encoding.h"

namespace morvane {

namespace {

constexpr const char* kSpecialCodes[] = {"MORVANE", "UPDATE", "TEMPMORVANE"};

// Characters that may stand in a URL path segment as they are; every other byte is
// percent-encoded, so a code cannot open a query, a fragment or an escape of its own.
bool IsPathCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// A new release is rebuilt from the previous archive when the download folder still holds it as
// a plain file, the setting allows it and the session can ask for ranges.
bool DifferentialWanted(const Session& s, const std::string& localFilename) {
    std::error_code ignored;
    return s.ranges != nullptr && DifferentialDownloads(s.settings) &&
           std::filesystem::is_regular_file(
               std::filesystem::symlink_status(PathFromText(localFilename), ignored));
}

std::string SizeOf(const std::string& localFilename) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(PathFromText(localFilename), ignored);
    return ignored ? std::string("?") : std::to_string(size);
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (AsciiUpper(text[i]) != upper[i]) return false;
    return true;
}

// How long the window may go without repainting or taking Esci while a download waits.
constexpr std::chrono::milliseconds kResponsiveSlice{100};

// The pause before a retry, in short slices with the window kept responsive between them.
void PauseResponsively(Session& s, std::chrono::milliseconds pause) {
    s.window.KeepResponsive();
    for (std::chrono::milliseconds left = pause; left.count() > 0; left -= kResponsiveSlice) {
        s.pause(std::min(left, kResponsiveSlice));
        s.window.KeepResponsive();
    }
}

std::string Seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

}  // namespace

std::string PackageCode(std::string_view pgmName) {
    std::string code;
    for (char c : pgmName)
        if (static_cast<unsigned char>(c) > 45) code += c;
    return code;
}

bool IsSpecialCode(std::string_view code) {
    for (const char* special : kSpecialCodes)
        if (EqualsUpper(code, special)) return true;
    return false;
}

bool IsPlainFileCode(std::string_view code) {
    if (code == "..") return false;
    return code.find_first_of("\\/:") == std::string_view::npos;
}

std::string PackageUrl(const std::string& downloadBaseUrl, const std::string& code) {
    return downloadBaseUrl + PercentEncode(code, IsPathCharacter) + ".zip";
}

std::string LocalArchivePath(const std::string& workRoot, const std::string& code) {
    return workRoot + kDownloadFolder + code + ".zip";
}

void DerivePackageCode(Session& s, int row) {
    s.v.CurrentPgm.clear();
    s.v.CurrentPgm = PackageCode(s.v.table.PgmName[static_cast<std::size_t>(row)]);
    if (IsSpecialCode(s.v.CurrentPgm)) s.v.RestartNeeded = true;
}

bool DownloadFile(Session& s, const std::string& URL, const std::string& LocalFilename) {
    bool result = false;
    s.archiveRebuilt = false;
    s.window.DoEvents();
    std::string error;
    if (!s.settingsUsable) {
        error = "not fetched, the download setting is unusable";
    } else {
        // Within one run a download ends by this moment, whatever the line does: one still
        // running then stops as a cut one and keeps its bytes for the next run.
        const std::chrono::seconds limit =
            DownloadTimeLimit(s.settings).value_or(kDefaultDownloadTimeLimit);
        const auto deadline = s.steadyNow() + limit;
        // The band repaints, and the window takes only Esci and its close: no other click can
        // slip into the transfer.
        const ProgressFn progress = [&s](std::int64_t done, std::int64_t total) {
            s.window.ShowProgress(done, total);
            s.window.KeepResponsive();
        };
        std::optional<DifferentialDownload> differential;
        if (DifferentialWanted(s, LocalFilename))
            differential.emplace(*s.ranges, URL, PathFromText(LocalFilename));
        std::string came = "the whole archive";
        for (std::size_t retry = 0;; ++retry) {
            // The range requests of a differential attempt share the download's deadline.
            s.transfer.SetDeadline(deadline);
            if (s.ranges) s.ranges->SetDeadline(deadline);
            TransferOutcome outcome;
            if (differential) {
                const DifferentialDownload::Outcome d = differential->Attempt(progress);
                outcome = d.transfer;
                if (d.end == DifferentialDownload::End::Rebuilt) {
                    s.archiveRebuilt = true;
                    came = "rebuilt from the previous archive, " + differential->Summary();
                } else if (d.end == DifferentialDownload::End::CameWhole) {
                    came = "the whole archive, sent for the first range asked";
                } else if (d.end == DifferentialDownload::End::WholeInstead) {
                    came = "the whole archive, since " + d.reason;
                    differential.reset();
                    outcome = s.transfer.Attempt(URL, LocalFilename, progress);
                }
            } else {
                outcome = s.transfer.Attempt(URL, LocalFilename, progress);
            }
            if (outcome.resumedFrom > 0)
                s.Diagnose("Download " + URL + " resumed after the " +
                           std::to_string(outcome.resumedFrom) + " bytes received before");
            if (outcome.end == TransferEnd::Complete) {
                result = true;
                s.Diagnose("Download " + URL + ": " + SizeOf(LocalFilename) + " bytes, " + came);
                break;
            }
            error = outcome.error;
            if (outcome.end != TransferEnd::NetworkFailure) break;
            if (retry == std::size(kDownloadRetryPauses)) {
                error += " (after " + std::to_string(retry) + " retries)";
                break;
            }
            const auto pause = kDownloadRetryPauses[retry];
            if (s.steadyNow() + pause >= deadline) {
                error += " (the download's time limit of " + Seconds(limit) + " is spent; " +
                         std::to_string(outcome.held) + " bytes kept for the next run)";
                break;
            }
            s.Diagnose("Download " + URL + " interrupted: " + outcome.error + "; " +
                       std::to_string(outcome.held) + " bytes kept, retry " +
                       std::to_string(retry + 1) + " of " +
                       std::to_string(std::size(kDownloadRetryPauses)) + " in " +
                       std::to_string(pause.count() / 1000) + " s");
            PauseResponsively(s, pause);
        }
        // The bound was this download's: a later transfer sets its own.
        s.transfer.SetDeadline(std::chrono::steady_clock::time_point::max());
        if (s.ranges) s.ranges->SetDeadline(std::chrono::steady_clock::time_point::max());
        s.window.HideProgress();
    }
    s.window.DoEvents();
    if (!result) s.Diagnose("Download " + URL + " to " + LocalFilename + " failed: " + error);
    return result;
}

void RemoveOldArchive(Session& s) {
    if (!IsPlainFileCode(s.v.CurrentPgm)) return;
    const std::string archive = LocalArchivePath(s.v.WorkRoot, s.v.CurrentPgm);
    // The previous archive stays until the new one is complete when it can serve as the base of
    // a differential download.
    if (DifferentialWanted(s, archive)) return;
    // Exactly that one file, never a folder that happens to bear its name.
    std::error_code ignored;
    const std::filesystem::path archivePath = PathFromText(archive);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(archivePath, ignored)))
        std::filesystem::remove(archivePath, ignored);
    ArchiveRebuild::Remove(archivePath);
}

bool DownloadPackage(Session& s) {
    const std::string& code = s.v.CurrentPgm;
    if (!IsPlainFileCode(code)) {
        s.Diagnose("Package code \"" + code +
                   "\" refused: it would name a file outside its folder");
        return false;
    }
    RemoveOldArchive(s);
    return DownloadFile(s, PackageUrl(s.settings.DownloadBaseUrl, code),
                        LocalArchivePath(s.v.WorkRoot, code));
}

bool DownloadWholePackage(Session& s, const std::string& why) {
    const std::string archive = LocalArchivePath(s.v.WorkRoot, s.v.CurrentPgm);
    s.Diagnose("The archive of " + s.v.CurrentPgm + " rebuilt from the previous one is thrown "
               "away, since " + why + "; the whole archive is downloaded");
    std::error_code ignored;
    const std::filesystem::path archivePath = PathFromText(archive);
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(archivePath, ignored)))
        std::filesystem::remove(archivePath, ignored);
    // With no previous archive there is nothing to rebuild from: the download is whole.
    return DownloadPackage(s);
}

}  // namespace morvane
