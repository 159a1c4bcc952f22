/*
 * Shows the updater's window on two text streams: log lines go to one, message boxes and a single
 * status line to the other. Progress and clock calls store their value and redraw the status line.
 * Text that arrives while the bar is up erases it first, is written, and then has the bar drawn
 * again below it. m_bStatusShown records whether the bar holds the current line, and that order
 * depends on it.
 */
#include "app/console/console_window.h"

#include "app/console/terminal.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/support/shown_text.h"
#include "descriptor/string_util.h"

namespace qx17 {

namespace {

constexpr int kBarWidth = 40;

} // namespace

COutput& CConsoleWindow::OutputFor(std::FILE* file, std::unique_ptr<COutput>& own)
{
    if (file == stdout)
        return StandardOutput();
    if (file == stderr)
        return StandardError();
    own = std::make_unique<COutput>(file);
    return *own;
}

// m_ownOut and m_ownErr are declared before m_out and m_err, so they already exist when OutputFor
// assigns to them; the members must keep that order.
CConsoleWindow::CConsoleWindow(CWindowThread& loop, Options options, std::FILE* out, std::FILE* err)
    : m_loop(loop)
    , m_options(std::move(options))
    , m_out(OutputFor(out, m_ownOut))
    , m_err(OutputFor(err, m_ownErr))
{
}

CConsoleWindow::~CConsoleWindow()
{
    // Leave the terminal on a fresh line.
    if (m_bStatusShown)
        WriteErr("\n");
}

void CConsoleWindow::WriteErr(std::string_view text)
{
    m_err.Write(text);
}

void CConsoleWindow::ClearStatus()
{
    if (!m_bStatusShown)
        return;
    WriteErr("\r\033[K");
    m_bStatusShown = false;
}

void CConsoleWindow::DrawStatus()
{
    if (!m_options.drawStatus)
        return;
    // An empty or reversed range counts as 1, so the divisions below never divide by zero.
    const int range = std::max(m_nProgressHigh - m_nProgressLow, 1);
    const int done = std::clamp(m_nProgressPos - m_nProgressLow, 0, range);
    // With a range of 0 to 8192 and position 2048, filled is 2048 * 40 / 8192 = 10 of 40 cells and
    // the percentage is 25. Division rounds down, so 100% shows only at the very end.
    const int filled = static_cast<int>(static_cast<long long>(done) * kBarWidth / range);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(static_cast<long long>(done) * 100 / range));
    std::string status = "[" + bar + "] " + percent + "  " + WideToUtf8(m_strClock);
    // The bar moves 8192 times in an update; the terminal needs only the changes.
    if (m_bStatusShown && status == m_strShownStatus)
        return;
    WriteErr("\r\033[K" + status);
    m_strShownStatus = std::move(status);
    m_bStatusShown = true;
}

void CConsoleWindow::AppendLog(const std::wstring& line)
{
    // Read before ClearStatus, which resets the flag.
    const bool redraw = m_bStatusShown;
    ClearStatus();
    m_out.Write(ShownSafely(WideToUtf8(line)) + "\n");
    if (redraw)
        DrawStatus();
}

void CConsoleWindow::EnableControl(ControlId /*id*/, bool /*enable*/)
{
    // A terminal has no buttons: the program presses them itself.
}

void CConsoleWindow::SetProgressRange(int low, int high)
{
    // Nothing is redrawn until the next position or clock change. Low must not exceed high,
    // because std::clamp in SetProgressPos requires it.
    m_nProgressLow = low;
    m_nProgressHigh = high;
}

void CConsoleWindow::SetProgressPos(int pos)
{
    // A progress bar shows a position beyond its range at its end.
    const int shown = std::clamp(pos, m_nProgressLow, m_nProgressHigh);
    m_nProgressPos = shown;
    DrawStatus();
}

void CConsoleWindow::SetControlText(ControlId id, const std::wstring& text)
{
    if (id != IDC_STATIC_TIME)
        return;
    m_strClock = text;
    DrawStatus();
}

void CConsoleWindow::SetTitle(const std::wstring& title)
{
    m_strTitle = title;
}

std::wstring CConsoleWindow::GetTitle()
{
    return m_strTitle;
}

void CConsoleWindow::SetIcon(int /*iconId*/)
{
}

void CConsoleWindow::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    const bool redraw = m_bStatusShown;
    ClearStatus();
    // The caption first, as a window's title bar shows it above the text.
    WriteErr(ShownSafely(WideToUtf8(caption) + ": " + WideToUtf8(text)) + "\n");
    if (m_options.waitForEnter)
        WaitForEnter();
    if (redraw)
        DrawStatus();
}

void CConsoleWindow::WaitForEnter()
{
    WriteErr("Press Enter to continue.");
    // The box is modal, but the window keeps handling its timer meanwhile.
    bool stopped = false;
    // The stop request is tested first, so it wins even when a line is ready too.
    m_loop.RunUntil([this, &stopped] {
        stopped = m_options.stopWaiting && m_options.stopWaiting();
        return stopped || StandardInputLineReady();
    });
    // Takes the Enter off standard input so that it can't also answer the next box; after a stop
    // there may be no line to take.
    if (!stopped)
        SkipStandardInputLine();
    WriteErr("\r\033[K");
}

void CConsoleWindow::SetTimer(int /*id*/, unsigned /*periodMs*/)
{
}

void CConsoleWindow::KillTimer(int /*id*/)
{
}

std::uint32_t CConsoleWindow::TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The 32-bit count wraps after about 49.7 days; unsigned subtraction of two counts still gives
    // the right interval across one wrap.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void CConsoleWindow::EndDialog(int result)
{
    m_nEndResult = result;
}

} // namespace qx17
