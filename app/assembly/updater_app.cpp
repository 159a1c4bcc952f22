/*
 * Turns one platform choice into started dialogs and sessions. InitInstance must succeed first;
 * StartTrace may then put the trace over m_platform, while m_choice keeps the bare platform and
 * the simulated flag. Start-up passes that flag on and subscribes the trace's observer, if there
 * is one, before the session's first step.
 */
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
        // Dropped whole, so that Platform() is null and Simulated() false after a failure.
        m_choice = {};
        m_platform = nullptr;
        return false;
    }
    m_platform = m_choice.platform;
    error.clear();
    return true;
}

void CQX17UpdaterApp::StartTrace(std::shared_ptr<CTraceWriter> writer, std::string_view program)
{
    // The header comes before the writer is moved from below.
    writer->Header(TraceHeaderNow(program));
    m_trace = std::make_shared<CTracingPlatform>(m_choice.platform, std::move(writer));
    m_tracePhases = std::make_unique<CTracePhases>(m_trace);
    // A platform taken from Platform() earlier still bypasses the trace.
    m_platform = m_trace;
}

bool CQX17UpdaterApp::StartDialog(CQX17UpdaterDlg& dialog) const
{
    dialog.SetSimulatedController(m_choice.simulated);
    if (m_trace) {
        // Before start-up, so that the trace knows every step.
        dialog.Session().Subscribe(*m_tracePhases);
        dialog.KeepTrace(m_trace->Writer());
    }
    return dialog.OnInitDialog(m_args);
}

bool CQX17UpdaterApp::StartSession(CUpdateSession& session) const
{
    return StartSession(session, m_tracePhases.get());
}

UnitLink CQX17UpdaterApp::LinkOfUnit(unsigned unit) const
{
    if (!m_trace)
        return {m_platform, nullptr};
    std::shared_ptr<CTracingPlatform> view = m_trace->ForUnit(unit);
    // Transfers and steps share one view, so both belong to the same unit.
    return {view, std::make_unique<CTracePhases>(view)};
}

bool CQX17UpdaterApp::StartSession(CUpdateSession& session, const UnitLink& link) const
{
    // The session gets the observer by reference, so `link` must outlive its reports.
    return StartSession(session, link.tracePhases.get());
}

void CQX17UpdaterApp::TraceUnit(unsigned unit) const
{
    if (m_trace)
        m_trace->SetUnit(unit);
}

bool CQX17UpdaterApp::StartSession(CUpdateSession& session, ISessionObserver* tracePhases) const
{
    session.SetSimulatedController(m_choice.simulated);
    if (tracePhases != nullptr)
        session.Subscribe(*tracePhases);
    // With {"prog", "-debug"} this passes true; with "-debug" third, or no arguments, false.
    return session.StartUp(m_args.size() >= 2 && m_args[1] == "-debug");
}

} // namespace qx17
