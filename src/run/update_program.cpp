#include "run/update_program.h"

#include "run/check_stage.h"
#include "run/install_stage.h"
#include "run/operator_commands.h"
#include "run/run_guard.h"
#include "startup/load_sequence.h"

namespace morvane {

namespace {

// Marks a timer's tick as running for as long as the handler runs, however it leaves.
class TickGuard {
public:
    explicit TickGuard(bool& running) : m_running(running) { m_running = true; }
    ~TickGuard() { m_running = false; }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;

private:
    bool& m_running;
};

}  // namespace

void UpdateProgram::OnLoad(int argc, const char* const* argv) {
    RunLoadSequence(m_session, argc, argv);
    if (m_session.v.automatic()) StartRun();
}

// The run works on the installation from here on: under its lock, after what a killed run
// left is finished. A window standing open before this holds nothing.
void UpdateProgram::StartRun() {
    GuardTheRun(m_session, m_session.runLock);
    Avvia(m_session);
}

void UpdateProgram::OnActivate() { OnWindowActivated(m_session); }

void UpdateProgram::OnCommand1Click() { Continua(m_session); }

void UpdateProgram::OnCommand2Click() { Interrompi(m_session); }

void UpdateProgram::OnCommand3Click() { Esci(m_session); }

void UpdateProgram::OnCommand4Click() { StartRun(); }

void UpdateProgram::OnPgmClick(int) { RowTotal(m_session); }

void UpdateProgram::OnDettagliClick(int row) { Dettagli(m_session, row); }

// A tick that comes due while the previous one still waits (a transfer that lets events
// through, a message box) is dropped, as the toolkit's timer would never deliver it.
void UpdateProgram::OnTimer1Tick() {
    if (m_inTimer1Tick) return;
    TickGuard guard(m_inTimer1Tick);
    CheckStageTick(m_session);
}

void UpdateProgram::OnTimer2Tick() {
    if (m_inTimer2Tick) return;
    TickGuard guard(m_inTimer2Tick);
    InstallStageTick(m_session);
}

}  // namespace morvane
