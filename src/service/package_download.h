#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/session.h"

namespace morvane {

// The package code of a row: the characters of PgmName with a code above 45, in order.
std::string PackageCode(std::string_view pgmName);

// "MORVANE", "UPDATE" or "TEMPMORVANE", in any letter case.
bool IsSpecialCode(std::string_view code);

// False for a code that would name a file outside its folder: one with "\", "/" or ":", or "..".
bool IsPlainFileCode(std::string_view code);

// DownloadBaseUrl + code + ".zip", with characters not valid in a URL percent-encoded.
std::string PackageUrl(const std::string& downloadBaseUrl, const std::string& code);

// WorkRoot + "\Temp\" + code + ".zip".
std::string LocalArchivePath(const std::string& workRoot, const std::string& code);

// Sets CurrentPgm from the row's PgmName and RestartNeeded for a special code.
void DerivePackageCode(Session& s, int row);

// The pauses before the retries of a download that the line cut, each taking up what the
// attempts before it received.
inline constexpr std::chrono::milliseconds kDownloadRetryPauses[] = {
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(4000)};

// Copies URL into LocalFilename, letting the window handle pending events just before and just
// after the transfer; meanwhile, in the transfer and in the pauses before its retries, the
// window is kept responsive (Window::KeepResponsive). A network failure is retried after each
// of kDownloadRetryPauses; an error status or a failed write is not. The attempts and pauses
// together end within the download time limit of the settings: a transfer still running then
// fails as a cut one, and no retry follows. True only for a complete transfer.
bool DownloadFile(Session& s, const std::string& URL, const std::string& LocalFilename);

// Deletes the old local archive of CurrentPgm, that one file (never a folder bearing its name),
// and what a rebuild left of it; nothing for a code that would name a file outside its folder.
// A previous archive that can serve as the base of a differential download stays until the
// new one is complete.
void RemoveOldArchive(Session& s);

// The download step of one package: refuses an unsafe code, deletes that one old archive (if
// the install stage has not already) and fetches the new one. True when the archive is on disk.
// A new release whose previous archive is still there fetches only what changed, unless the
// Differential setting is "0".
bool DownloadPackage(Session& s);

// After an archive rebuilt from the previous one failed its check (why, for the record): that
// archive goes and the whole one is downloaded in its place. True when it is on disk.
bool DownloadWholePackage(Session& s, const std::string& why);

}  // namespace morvane
