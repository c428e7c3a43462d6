#include "run/check_stage.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/file_time.h"
#include "core/log.h"
#include "run/operator_commands.h"
#include "core/paths.h"
#include "run/row_text.h"
#include "core/texts.h"
#include "service/list_reply.h"
#include "service/send_request.h"
#include "service/status_requests.h"
#include "startup/schedule_file.h"

namespace morvane {

namespace {

// The local copy's stamp; a copy that cannot be read counts as 1 January 2001 at midnight. The
// copy is the upgrade folder followed by the local file column as it is, so a column that
// climbs out of the folder ("..\Morvane.exe", the host's own program beside it) names that
// file: only its time is read, nothing is ever written by this name. A NUL byte would make
// the file system read a shorter name than the column's: such a record has no local copy.
DateTime LocalCopyStamp(const Session& s, const ListRecord& record) {
    std::optional<DateTime> stamp;
    if (record.localFile.find('\0') == std::string::npos)
        stamp = LastChangeLocal(s.v.HostRoot + kUpgradeFolder + record.localFile);
    return stamp.value_or(DateTime{kNoLocalCopyDate, TimeOfDay{}});
}

void FillRow(Session& s, int row, const ListRecord& record, const CalendarDate& localDate) {
    ProgramTable& t = s.v.table;
    const auto r = static_cast<std::size_t>(row);
    t.PgmName[r] = record.name;
    t.PgmTitle[r] = record.name;
    t.PgmDate[r] = record.date;
    t.PgmSize[r] = record.size;
    t.PgmLocalDate[r] = localDate;
    s.window.SetCodPgmText(row, record.code);
    s.window.SetDettagliVisible(row, true);
    s.window.SetPgmCaption(row, RowText(t.PgmTitle[r], t.PgmDate[r], t.PgmSize[r]));
    s.window.SetPgmEnabled(row, true);
    // Checking the box raises its click, which recomputes the total label.
    s.window.SetPgmValue(row, 1);
}

// A list request that got no reply at all must not pass for "nothing to update": the run
// stops here as an interrupted one, with no report and the schedule file untouched. Unattended
// nobody could press Avvia or Esci afterwards, so the program ends, saying why.
void StopAfterFailedList(Session& s) {
    Log(s, texts::kInterrupted, kLogSelect | kLogRepaint);
    SetStatus(s, "", true);
    s.window.SetTimerEnabled(TimerId::Timer1, false);
    s.window.SetCommandEnabled(CommandId::Command2, false);
    s.v.RunState = kStateIdle;
    s.runLock.Release();
    if (s.v.automatic()) {
        s.Diagnose("Unattended run ended: the package list could not be asked for");
        s.window.EndProgram(kExitServiceFailed);
    }
}

void CheckPackageList(Session& s) {
    std::int64_t total = 0;
    int filled = 0;
    Log(s, texts::kReceivingStatus, kLogSelect | kLogRepaint);

    HttpReply reply = SendRequest(s, ListRequestUrl(s.settings.QueryServiceUrl, s.v.CustomerCode));
    if (reply.failed) {
        StopAfterFailedList(s);
        return;
    }

    std::vector<SkippedRecord> skipped;
    const std::vector<ListRecord> records = ListRecordsOfReply(reply.body, &skipped);
    // The rules skip such a record; the run's record says which and why, for the vendor.
    for (const SkippedRecord& record : skipped) s.Diagnose(DescribeSkippedRecord(record));
    for (const ListRecord& record : records) {
        const DateTime local = LocalCopyStamp(s, record);
        if (!IsNewerThan(DateTime{record.date, record.time}, local)) continue;
        FillRow(s, filled, record, local.date);
        total += s.v.table.PgmSize[static_cast<std::size_t>(filled)];
        ++filled;
        if (filled == kRowCount) break;
    }

    if (filled > 0) {
        s.window.SetLabelCaption(LabelId::Label3, TotalLabel(total));
        s.window.SetTimerEnabled(TimerId::Timer1, false);
        s.window.SetCommandEnabled(CommandId::Command1, true);
        s.window.SetCommandEnabled(CommandId::Command4, false);
        if (s.v.automatic()) Continua(s);
    } else {
        s.v.RunState = kStateClosing;
    }
    s.window.SetCommandEnabled(CommandId::Command2, false);
    SetStatus(s, "", false);
}

}  // namespace

void CheckStageTick(Session& s) {
    SharedValues& v = s.v;
    // Interrompi before the check began: the check never runs now, and the installation is
    // left to other runs while the window stands open.
    if (v.RunState == kStateInterrupt || v.RunState == kStateIdle) s.runLock.Release();
    if (v.RunState == kStateStart) v.RunState = kStateWork;

    if (v.RunState == kStateWork) CheckPackageList(s);

    if (v.RunState == kStateClosing) {
        Log(s, texts::kNoUpdate, kLogRepaint);
        v.RunState = kStateEnd;
    }

    if (v.RunState == kStateEnd) {
        // The service only takes note; its reply, or its silence, changes nothing.
        SendRequest(s, NoUpdateReportUrl(s.settings.QueryServiceUrl, v.CustomerCode));
        s.window.SetTimerEnabled(TimerId::Timer2, false);
        s.window.SetTimerEnabled(TimerId::Timer1, false);
        UpdateSchedule(v.HostRoot, s.today());
        // The run's work is done: the message may stand open while another run works.
        s.runLock.Release();
        if (!v.automatic()) s.window.MessageBox(texts::kNothingToDownload);
        s.window.EndProgram(kExitNormal);
    }
}

}  // namespace morvane
