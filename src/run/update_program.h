#pragma once

#include "core/session.h"

namespace morvane {

// The logic behind the main window: receives its events and runs the handlers on the session.
// A timer's tick is not run while the previous tick of the same timer is still being handled
// (a handler that lets events through, a message box, a download).
class UpdateProgram final : public WindowEvents {
public:
    explicit UpdateProgram(Session& session) : m_session(session) {}

    void OnLoad(int argc, const char* const* argv) override;
    void OnActivate() override;
    void OnCommand1Click() override;
    void OnCommand2Click() override;
    void OnCommand3Click() override;
    void OnCommand4Click() override;
    void OnPgmClick(int row) override;
    void OnDettagliClick(int row) override;
    void OnTimer1Tick() override;
    void OnTimer2Tick() override;

private:
    void StartRun();

    Session& m_session;
    bool m_inTimer1Tick = false;
    bool m_inTimer2Tick = false;
};

}  // namespace morvane
