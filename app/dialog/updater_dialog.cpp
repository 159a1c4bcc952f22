#include "app/dialog/updater_dialog.h"

#include <cstddef>
#include <utility>

#include "app/support/controller_line.h"
#include "app/support/shown_text.h"
#include "app/support/support_trace.h"
#include "descriptor/string_util.h"
#include "image/bin_image.h"
#include "session/failure_texts.h"

namespace qx17 {

namespace {

inline constexpr int kClockTimerId = 0;
inline constexpr unsigned kClockPeriodMs = 100;

} // namespace

CQX17UpdaterDlg::CQX17UpdaterDlg(IWindowPort& window, std::shared_ptr<IHidPlatform> platform,
                                 const CResourceStore& resources, DialogTimings timings)
    : m_window(window)
    , m_session(std::move(platform), resources, timings,
                [this](std::function<void()> body) { return StartWorkerThread(std::move(body)); })
{
    m_supportLog.Header("qx17-updater");
    // The support log first: a box is stamped when it opens, not when the
    // person has closed it.
    m_session.Subscribe(m_supportLog);
    m_session.Subscribe(*this);
}

CQX17UpdaterDlg::~CQX17UpdaterDlg()
{
    // The worker calls this dialog to its last event.
    m_session.WaitForUpdate();
}

bool CQX17UpdaterDlg::SaveLog(const std::filesystem::path& path, std::filesystem::path& failed,
                              std::string& error) const
{
    failed = path;
    if (!m_supportLog.SaveTo(path, error))
        return false;
    if (!m_trace)
        return true;
    failed = TracePathBeside(path);
    return SaveText(failed, m_trace->Text(), error);
}

void CQX17UpdaterDlg::AddLog(const std::wstring& text)
{
    m_window.AppendLog(text);
}

void CQX17UpdaterDlg::AddOwnLine(const std::string& text)
{
    // The session's lines reach the support log as its observer; the
    // dialog's own must be given to it, so that a saved log holds every line
    // the window showed.
    AddLog(Utf8ToWide(ShownSafely(text)));
    m_supportLog.Line(text);
}

FailedAttemptCounts CQX17UpdaterDlg::FailedAttempts() const
{
    FailedAttemptCounts counts = m_session.LastUpdate().failedAttempts;
    counts[static_cast<std::size_t>(ExchangePhase::Start)] = m_session.LastConnect().failedStartAttempts;
    return counts;
}

void CQX17UpdaterDlg::EnableUpdate(bool enable)
{
    m_bUpdateEnabled.store(enable);
    m_window.EnableControl(IDC_BTN_UPDATE, enable);
}

void CQX17UpdaterDlg::OnLog(const std::wstring& line)
{
    AddLog(line);
}

void CQX17UpdaterDlg::OnBox(const std::wstring& text)
{
    m_window.TitledMessageBox(text);
}

void CQX17UpdaterDlg::OnProgressRange(int low, int high)
{
    m_window.SetProgressRange(low, high);
}

void CQX17UpdaterDlg::OnProgress(int position)
{
    m_window.SetProgressPos(position);
}

bool CQX17UpdaterDlg::OnInitDialog(const std::vector<std::string>& args)
{
    m_window.SetIcon(IDR_MAINFRAME);
    // The title says it before anything is loaded, as the log's first line
    // does: a start-up that fails leaves the window saying it all the same.
    if (m_session.SimulatedController())
        m_window.SetTitle(m_session.MarkedTitle(m_window.GetTitle()));
    const bool debug = args.size() >= 2 && args[1] == "-debug";
    const bool started = m_session.StartUp(debug);
    m_supportLog.Firmware(m_session);
    if (!started)
        return false;
    m_window.SetTitle(m_session.Title());
    return true;
}

void CQX17UpdaterDlg::OnOK()
{
    if (m_session.IsUpdating())
        return;
    m_window.EndDialog(IDOK);
}

void CQX17UpdaterDlg::OnCancel()
{
    if (m_session.IsUpdating())
        return;
    m_window.EndDialog(IDCANCEL);
}

void CQX17UpdaterDlg::OnTimer(int /*timerId*/)
{
    if (m_session.IsUpdating()) {
        // Unsigned 32-bit difference: a wrap of the tick count between the two
        // readings still gives the elapsed time.
        const std::uint32_t elapsedMs = m_window.TickCount() - m_dwStartTick.load();
        const std::uint32_t seconds = elapsedMs / 1000U;
        m_window.SetControlText(IDC_STATIC_TIME, FormatWString(L"%02d:%02d", static_cast<int>(seconds / 60U),
                                                               static_cast<int>(seconds % 60U)));
    } else {
        EnableUpdate(false);
        m_window.EnableControl(IDC_BTN_CONNECT, true);
        m_window.KillTimer(kClockTimerId);
    }
}

void CQX17UpdaterDlg::OnBnClickedConnect()
{
    m_session.Connect();
}

namespace {

// A sentence for the log: the explanation's words, starting upper case.
std::string Sentence(std::string_view text)
{
    std::string line(text);
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    return line + ".";
}

} // namespace

void CQX17UpdaterDlg::OnConnectEnded(const ConnectResult& result)
{
    m_supportLog.ConnectOutcome(result);
    if (m_bExplainFailures && result.outcome != ConnectOutcome::Connected && result.outcome != ConnectOutcome::None)
        AddOwnLine(Sentence(FailureLine(ConnectFailure(result))));
    if (m_bNameTheController && result.outcome == ConnectOutcome::Connected) {
        // Only an image that passed its checks has a version to read.
        const DeviceVariant variant = result.variant;
        const std::wstring carried = result.updatePossible
                                         ? BinImageVersionText(m_session.Image(variant), m_session.Descriptors(), variant)
                                         : std::wstring();
        AddOwnLine(ControllerLine({result.serial, result.port, result.node}, WideToUtf8(result.version),
                                  WideToUtf8(carried)));
    }
    if (!result.updatePossible)
        return;
    // A "Connect" while the previous update's worker is still finishing (its
    // closing box open) enables "Update" once that worker has returned: a
    // press before then could not be carried out, and the worker's own last
    // step (disabling "Update" after a completion) must not undo this one.
    const std::lock_guard lock(m_heldMutex);
    if (m_session.WorkerRunning())
        m_bUpdateHeldBack = true;
    else
        EnableUpdate(true);
}

void CQX17UpdaterDlg::OnWorkerReturned()
{
    const std::lock_guard lock(m_heldMutex);
    if (std::exchange(m_bUpdateHeldBack, false))
        EnableUpdate(true);
}

std::thread CQX17UpdaterDlg::StartWorkerThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

void CQX17UpdaterDlg::OnBnClickedUpdate()
{
    // "Update" is held back while a previous worker runs (OnConnectEnded), so
    // no window offers this press then; a caller that makes it anyway is
    // refused as the disabled button would refuse it. Waiting for that worker
    // here could block the window that has to close its box.
    if (m_session.WorkerRunning())
        return;
    // The worker may still be sending its very last event, which waits for
    // nothing.
    m_session.WaitForUpdate();

    const bool updateWasEnabled = m_bUpdateEnabled.load();
    m_window.EnableControl(IDC_BTN_CONNECT, false);
    EnableUpdate(false);
    if (!m_session.StartUpdate()) {
        m_window.EnableControl(IDC_BTN_CONNECT, true);
        EnableUpdate(updateWasEnabled);
    }
}

void CQX17UpdaterDlg::OnUpdateBegun()
{
    // The start tick is in place before the timer that reads it runs.
    m_dwStartTick.store(m_window.TickCount());
    m_window.SetTimer(kClockTimerId, kClockPeriodMs);
}

void CQX17UpdaterDlg::OnUpdateDecided(const UpdateResult& result)
{
    if (result.outcome == UpdateOutcome::Failed)
        EnableUpdate(false);
}

void CQX17UpdaterDlg::OnUpdateEnded(const UpdateResult& result)
{
    m_supportLog.UpdateOutcome(result);
    if (m_bExplainFailures && result.outcome == UpdateOutcome::Failed) {
        AddOwnLine(Sentence(FailureLine(UpdateFailure(result))));
        if (const std::string_view note = ErasureNote(result); !note.empty())
            AddOwnLine(Sentence(note));
    }
    if (result.outcome == UpdateOutcome::Completed)
        EnableUpdate(false);
}

} // namespace qx17
