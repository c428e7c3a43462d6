#include "run/operator_commands.h"

#include <cstdint>

#include "core/log.h"
#include "run/row_text.h"
#include "core/texts.h"
#include "service/list_reply.h"
#include "service/numeric_value.h"
#include "service/send_request.h"
#include "service/status_requests.h"

namespace morvane {

void Avvia(Session& s) {
    Window& w = s.window;
    w.List1Clear();
    for (int r = 0; r < kRowCount; ++r) {
        w.SetDettagliVisible(r, false);
        w.SetPgmCaption(r, "");
        w.SetPgmEnabled(r, false);
        w.SetPgmValue(r, 0);
        w.SetPgmBackColor(r, RowColor::WindowBackground);
    }
    w.SetLabelCaption(LabelId::Label3, "");
    s.v.RunState = kStateStart;
    s.v.RunStarted = 1;
    w.SetCommandEnabled(CommandId::Command2, true);
    w.SetTimerEnabled(TimerId::Timer1, true);
    SetStatus(s, texts::kChecking, false);
    w.SetCommandEnabled(CommandId::Command4, false);
}

void Continua(Session& s) {
    Window& w = s.window;
    w.List1Clear();
    // The selection is final from here on; the rows keep their checked state.
    for (int r = 0; r < kRowCount; ++r) w.SetPgmEnabled(r, false);
    s.v.CurrentRow = 0;
    s.v.RunState = kStateStart;
    w.SetCommandEnabled(CommandId::Command2, true);
    w.SetCommandEnabled(CommandId::Command1, false);
    w.SetCommandEnabled(CommandId::Command4, false);
    w.SetTimerEnabled(TimerId::Timer2, true);
    SetStatus(s, "", false);
}

void Interrompi(Session& s) { s.v.RunState = kStateInterrupt; }

void Esci(Session& s) {
    if (s.v.RunStarted == 1) {
        s.window.SetTimerEnabled(TimerId::Timer2, false);
        s.window.SetTimerEnabled(TimerId::Timer1, false);
    }
    s.window.EndProgram(kExitNormal);
}

void RowTotal(Session& s) {
    // Always from all seven rows, never by difference: a row's size may have changed since.
    std::int64_t total = 0;
    for (int r = 0; r < kRowCount; ++r)
        if (s.window.PgmValue(r) != 0) total += s.v.table.PgmSize[static_cast<std::size_t>(r)];
    s.window.SetLabelCaption(LabelId::Label3, TotalLabel(total));
}

void Dettagli(Session& s, int row) {
    if (row < 0 || row >= kRowCount) return;
    const auto r = static_cast<std::size_t>(row);
    const double number = NumericValue(s.window.CodPgmText(row));
    if (!(number > 0)) return;

    const std::string url =
        DetailsRequestUrl(s.settings.QueryServiceUrl, number, s.v.table.PgmLocalDate[r]);
    HttpReply reply = SendRequest(s, url);
    if (reply.failed) {
        if (!s.v.automatic()) s.window.MessageBox(texts::kDetailsFailed);
        return;
    }
    s.window.ShowDetails(s.v.table.PgmTitle[r], StripBlanks(reply.body));
}

}  // namespace morvane
