#include "run/start_recovery.h"

#include "extract/install_recovery.h"
#include "service/send_request.h"
#include "service/status_requests.h"

namespace morvane {

void RecoverAtStart(Session& s, const std::filesystem::path& upgradeFolder) {
    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgradeFolder);
    for (const std::string& line : outcome.record) s.Diagnose(line);
    if (!outcome.installedCode || outcome.installedCode->empty()) return;
    // The reply is for the service's records only, as after any install.
    SendRequest(s, InstallReportUrl(s.settings.QueryServiceUrl, s.v.CustomerCode,
                                    *outcome.installedCode));
}

}  // namespace morvane
