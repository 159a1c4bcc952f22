#include "app/assembly/updater_app.h"

#include <utility>

namespace qx17 {

CQX17UpdaterApp::CQX17UpdaterApp(std::vector<std::string> args)
    : m_args(std::move(args))
{
}

bool CQX17UpdaterApp::InitInstance(std::string& error)
{
    m_choice = ChooseHidPlatformFromEnvironment();
    if (!m_choice.error.empty() || !m_choice.platform) {
        error = m_choice.error.empty() ? "no device platform is available" : m_choice.error;
        m_choice = {};
        return false;
    }
    error.clear();
    return true;
}

bool CQX17UpdaterApp::StartDialog(CQX17UpdaterDlg& dialog) const
{
    dialog.SetSimulatedController(m_choice.simulated);
    return dialog.OnInitDialog(m_args);
}

bool CQX17UpdaterApp::StartSession(CUpdateSession& session) const
{
    session.SetSimulatedController(m_choice.simulated);
    return session.StartUp(m_args.size() >= 2 && m_args[1] == "-debug");
}

} // namespace qx17
