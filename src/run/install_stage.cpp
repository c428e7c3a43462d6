#include "run/install_stage.h"

#include <exception>
#include <string>
#include <vector>

#include "extract/first_program_module.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/test_hooks.h"
#include "core/texts.h"
#include "run/package_lock.h"
#include "service/package_download.h"
#include "service/package_signature.h"
#include "service/send_request.h"
#include "service/status_requests.h"
#include "startup/schedule_file.h"

namespace morvane {

namespace {

constexpr int kLastRow = kRowCount - 1;

const std::string& Title(const Session& s, int row) {
    return s.v.table.PgmTitle[static_cast<std::size_t>(row)];
}

// Moves the cursor past the current row; passing the last row closes the run, whatever was
// asked for meanwhile.
void AdvanceRow(SharedValues& v, std::int16_t stateWhenRowsRemain) {
    ++v.CurrentRow;
    if (v.CurrentRow > kLastRow) {
        v.RunState = kStateClosing;
        v.CurrentRow = 0;
    } else {
        v.RunState = stateWhenRowsRemain;
    }
}

// True when the download failed. packageFiles is held from here to the end of the extraction.
bool DownloadBlock(Session& s, int row, FileLock& packageFiles) {
    SharedValues& v = s.v;
    v.RunState = kStateDownloading;
    s.window.SetPgmBackColor(row, RowColor::InWork);
    Log(s, texts::kReceivingPrefix + Title(s, row) + texts::kReceivingSuffix,
        kLogSelect | kLogRepaint);

    DerivePackageCode(s, row);
    // A run that shares the download folder may be at work on this package's files: nothing of
    // them is touched before this run holds them. Then the old archive goes, then the status
    // text and the pause; a refused code goes straight to the failure, without any of them.
    const bool held = HoldPackageFiles(s, packageFiles);
    if (held && IsPlainFileCode(v.CurrentPgm)) {
        RemoveOldArchive(s);
        SetStatus(s, texts::kDownloading, true);
        s.window.DoEvents();
    }
    ReachStep("download");
    // Whatever an operator's click set meanwhile, the download's outcome decides the state.
    // An archive whose signature is refused counts as one that never arrived.
    bool arrived = held && DownloadPackage(s) && AcceptPackageSignature(s);
    // An archive rebuilt from the previous one is never worse than a whole download.
    if (!arrived && held && s.archiveRebuilt)
        arrived = DownloadWholePackage(s, "its signature check failed") && AcceptPackageSignature(s);
    if (arrived) {
        Log(s, texts::kDownloadPrefix + v.CurrentPgm + texts::kDownloadDoneSuffix, kLogSelect);
        v.RunState = kStateWork;
        return false;
    }
    Log(s, texts::kDownloadErrorPrefix + v.CurrentPgm, kLogSelect);
    v.RunState = kStateInterrupt;
    return true;
}

void Extract(Session& s, int row) {
    SharedValues& v = s.v;
    // The old program file goes only once the archive is in place: a failed extraction must
    // leave the installed program as it was. The row's code goes into the install's journal,
    // for the report of an install that a killed run leaves to the next start.
    const std::vector<std::string> obsolete{v.CurrentPgm + ".exe"};
    try {
        UnzipArchive(s, ArchiveToExtract(s), v.HostRoot + kUpgradeFolder,
                     /*PromptOverwrite=*/1, /*OverwriteFiles=*/1, /*ListOnly=*/0,
                     /*UseFolderNames=*/1, /*IncludeCount=*/0, /*ExcludeCount=*/0, obsolete,
                     s.window.CodPgmText(row));
    } catch (const std::exception& e) {
        // The extraction never produced a result: that is a failed one, not the previous
        // package's success.
        s.Diagnose("Extraction of " + v.CurrentPgm + " failed: " + e.what());
        v.UnzipResult = kUnzipSevere;
    }
    s.checkedArchive.reset();
}

void InstallBlock(Session& s, int row, FileLock& packageFiles) {
    SharedValues& v = s.v;
    Log(s, texts::kReceiveOk, kLogRepaint);
    SetStatus(s, texts::kUnzipping, true);
    Log(s, texts::kExtracting, kLogSelect);

    Extract(s, row);
    if (v.UnzipResult == kUnzipBadArchive && s.archiveRebuilt &&
        DownloadWholePackage(s, "its extraction found a damaged entry") &&
        AcceptPackageSignature(s))
        Extract(s, row);
    packageFiles.Release();

    const bool installed = v.UnzipResult == kUnzipOk;
    if (installed) {
        // The report is for the service's records only; a failed one changes nothing here.
        SendRequest(s, InstallReportUrl(s.settings.QueryServiceUrl, v.CustomerCode,
                                        s.window.CodPgmText(row)));
        Log(s, texts::kExtractPrefix + Title(s, row) + texts::kExtractDoneSuffix, kLogSelect);
        s.window.SetPgmBackColor(row, RowColor::Installed);
        s.window.SetPgmEnabled(row, false);
        AdvanceRow(v, kStateStart);
    } else {
        Log(s, texts::kExtractPrefix + Title(s, row) + texts::kExtractFailedSuffix, kLogSelect);
        s.window.SetPgmBackColor(row, RowColor::Failed);
        s.window.SetPgmEnabled(row, false);
    }
    s.window.List1Refresh();
    if (!installed) {
        // The run stops here: the message may stand open while another run works.
        s.runLock.Release();
        if (v.automatic()) s.window.EndProgram(kExitExtractionFailed);
        s.window.MessageBox(texts::kUpdateNotFinished);
        v.RunState = kStateIdle;
    }
    s.window.List1Refresh();
}

void ClosingLine(Session& s) {
    Log(s, texts::kClosingSession, kLogRepaint);
    s.v.RunState = kStateEnd;
}

void EndOfRun(Session& s) {
    SetStatus(s, "", true);
    s.window.SetTimerEnabled(TimerId::Timer2, false);
    UpdateSchedule(s.v.HostRoot, s.today());
    // The run's work is done: the closing messages may stand open while another run works.
    s.runLock.Release();
    if (!s.v.automatic()) {
        s.window.MessageBox(texts::kUpdateFinished);
        if (s.v.RestartNeeded) s.window.MessageBox(texts::kRestartNeeded);
    }
    s.window.EndProgram(kExitNormal);
}

void Interruption(Session& s) {
    SetStatus(s, "", true);
    Log(s, texts::kInterrupted, kLogSelect | kLogRepaint);
    s.v.RunState = kStateIdle;
    // Nothing resumes a stopped run; the window stands open holding nothing.
    s.runLock.Release();
}

}  // namespace

void InstallStageTick(Session& s) {
    SharedValues& v = s.v;
    const int row = v.CurrentRow;
    if (s.window.PgmValue(row) == 0) {
        // An unchecked row costs one tick and nothing else.
        AdvanceRow(v, v.RunState);
        return;
    }

    bool downloadFailed = false;
    FileLock packageFiles;
    if (v.RunState == kStateStart) downloadFailed = DownloadBlock(s, row, packageFiles);
    if (v.RunState == kStateWork) InstallBlock(s, row, packageFiles);
    if (v.RunState == kStateClosing) ClosingLine(s);
    if (v.RunState == kStateEnd) EndOfRun(s);
    if (v.RunState == kStateInterrupt) Interruption(s);
    // Unattended nobody is there to leave a stopped run: it ends, the packages installed
    // before it stay installed and the schedule file is not touched.
    if (downloadFailed && v.automatic()) {
        s.Diagnose("Unattended run ended: the download of " + v.CurrentPgm + " failed");
        s.window.EndProgram(kExitServiceFailed);
    }
}

}  // namespace morvane
