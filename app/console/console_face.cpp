#include "app/console/console_face.h"

#include <algorithm>

#include "app/console/console_window.h"
#include "app/console/json_lines.h"
#include "app/console/terminal.h"
#include "app/assembly/updater_app.h"
#include "app/dialog/updater_dialog.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"
#include "descriptor/string_util.h"

namespace qx17 {

namespace {

// The dialog on the console window, run by the window-thread loop: the
// worker's calls reach the window there, and the clock ticks there.
class CTextFace final : public CConsoleFace {
public:
    CTextFace(const CommandLine& line, CInterruptPolicy& policy, bool statusLine,
              std::shared_ptr<IHidPlatform> platform)
        : m_console(m_loop, Options(line, policy, statusLine))
        , m_window(m_console, m_loop)
        , m_dialog(m_window, std::move(platform))
    {
        m_window.SetTimerHandler([this](int id) { m_dialog.OnTimer(id); });
    }

    CUpdateSession& Session() override { return m_dialog.Session(); }

    bool StartUp(const CQX17UpdaterApp& app) override { return app.StartDialog(m_dialog); }

    void BeginUnit() override
    {
        m_window.SetProgressPos(0);
        m_window.SetControlText(IDC_STATIC_TIME, L"00:00");
    }

    void FinishUpdate() override
    {
        m_loop.RunUntil([this] { return !m_dialog.WorkerRunning(); });
        m_dialog.WaitForWorker();
        // Whatever the worker handed over without waiting (the bar's last
        // position) is shown before the outcome.
        m_loop.ProcessPending();
    }

private:
    static CConsoleWindow::Options Options(const CommandLine& line, CInterruptPolicy& policy, bool statusLine)
    {
        CConsoleWindow::Options options;
        // A station is left alone for hours: its boxes never wait.
        options.waitForEnter = !line.yes && !line.station && StandardInputIsTerminal();
        options.drawStatus = StandardErrorIsTerminal() && statusLine;
        options.stopWaiting = [&policy] { return policy.Signal() != 0; };
        return options;
    }

    CWindowThread m_loop;
    CConsoleWindow m_console;
    CWindowThreadPort m_window;
    CQX17UpdaterDlg m_dialog;
};

// The session alone, its events written as they happen.
class CJsonFace final : public CConsoleFace {
public:
    CJsonFace(CJsonLines& json, std::shared_ptr<IHidPlatform> platform)
        : m_session(std::move(platform)), m_writer(json, m_session)
    {
        m_session.Subscribe(m_writer);
    }

    CUpdateSession& Session() override { return m_session; }

    bool StartUp(const CQX17UpdaterApp& app) override
    {
        if (!app.StartSession(m_session))
            return false;
        m_writer.TakeTitle();
        return true;
    }

    void FinishUpdate() override { m_session.WaitForUpdate(); }

private:
    CUpdateSession m_session;
    CJsonSessionWriter m_writer;
};

} // namespace

std::unique_ptr<CConsoleFace> CConsoleFace::Make(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json,
                                                 bool statusLine, std::shared_ptr<IHidPlatform> platform)
{
    if (json != nullptr)
        return std::make_unique<CJsonFace>(*json, std::move(platform));
    return std::make_unique<CTextFace>(line, policy, statusLine, std::move(platform));
}

void CJsonSessionWriter::OnLog(const std::wstring& line)
{
    m_json.Write("log", {{"text", WideToUtf8(line)}});
}

void CJsonSessionWriter::OnBox(const std::wstring& text)
{
    // A window's title before start-up names only the program.
    const std::wstring title = m_bTitled ? m_session.Title() : m_session.MarkedTitle(L"Updater");
    m_json.Write("box", {{"caption", WideToUtf8(BoxCaption(title))}, {"text", WideToUtf8(text)}});
}

void CJsonSessionWriter::OnProgressRange(int low, int high)
{
    m_nLow = low;
    m_nHigh = high;
}

void CJsonSessionWriter::OnProgress(int position)
{
    // A bar shows a position beyond its range at its end.
    const int shown = std::clamp(position, m_nLow, m_nHigh);
    if (m_bReported && shown == m_nShown)
        return;
    m_bReported = true;
    m_nShown = shown;
    m_json.Write("progress", {{"position", shown}, {"low", m_nLow}, {"high", m_nHigh}});
}

} // namespace qx17
