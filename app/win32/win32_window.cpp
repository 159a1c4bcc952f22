#include "app/win32/win32_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/win32/log_commands.h"
#include "app/win32/resource.h"
#include "descriptor/string_util.h"

namespace qx17 {

namespace {

// The resource script and the code share one set of IDs; they must be the
// window port's.
static_assert(QX17_IDD_QX17UPDATER_DIALOG == IDD_QX17UPDATER_DIALOG);
static_assert(QX17_IDR_MAINFRAME == IDR_MAINFRAME);
static_assert(QX17_IDC_LIST_LOG == IDC_LIST_LOG);
static_assert(QX17_IDC_BTN_UPDATE == IDC_BTN_UPDATE);
static_assert(QX17_IDC_PROGRESS == IDC_PROGRESS);
static_assert(QX17_IDC_STATIC_TIME == IDC_STATIC_TIME);
static_assert(QX17_IDC_BTN_CONNECT == IDC_BTN_CONNECT);

// Wakes the dialog's thread to carry out the worker's queued calls.
constexpr UINT WM_QX17_RUN_CALLS = WM_APP + 1;
// Draws the controls whose drawing was held (HoldRedraw).
constexpr UINT WM_QX17_REDRAW = WM_APP + 2;
// Drains the queue again when a position held back becomes due; the dialog's
// own timers (the clock's is 0) never use it.
constexpr UINT_PTR kDrainTimerId = 0x5158;

// While an update holds the session's end up, checks now and then whether it
// has ended, as the worker's end need not bring the dialog any message.
constexpr UINT_PTR kSessionEndBlockTimerId = 0x5159;
constexpr UINT kSessionEndBlockCheckMs = 200;

// The property that mirrors the reason given to the system, for tools (and
// the window's test) that look at the window from outside: the system tells
// the reason only to the window's own thread (ShutdownBlockReasonQuery), and
// Wine keeps none at all.
constexpr wchar_t kSessionEndBlockedProperty[] = L"QX17.SessionEndBlocked";

// A window title is read into this many wide characters, the terminator included.
constexpr int kTitleChars = 260;

// Under Wine a push button draws itself at once when it is enabled or
// disabled, each time a round trip to the X server; the press of "Update"
// paid two of them before its worker could start. Subclassed with this, the
// button asks to be drawn with the window's next paint instead, and reads
// its state then, so it shows the same.
LRESULT CALLBACK DrawButtonLater(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR)
{
    if (message == WM_ENABLE) {
        ::InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(hwnd, DrawButtonLater, id);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

} // namespace

CWin32UpdaterWindow::CWin32UpdaterWindow(HINSTANCE instance, const CQX17UpdaterApp& app, DialogTimings timings)
    : CWindowHandOff(m_controls, m_calls, Positions::Latest, Ticks::AnyThread)
    , m_hInstance(instance)
    , m_app(app)
    , m_timings(timings)
    // Posting never blocks. It fails only once the dialog is gone, and then
    // Run shuts the queue down, which releases a worker that waits.
    , m_calls([this] {
        if (HWND dialog = m_hWake.load())
            ::PostMessageW(dialog, WM_QX17_RUN_CALLS, 0, 0);
    })
{
}

CWin32UpdaterWindow::~CWin32UpdaterWindow()
{
    m_calls.Shutdown();
    m_dialog.reset();
}

INT_PTR CWin32UpdaterWindow::Run()
{
    // The icon at the system's standard icon size, as the dialog's big and
    // small icon, for painting when minimised and for dragging.
    m_hIcon = ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(QX17_IDR_MAINFRAME));
    m_dialog = std::make_unique<CQX17UpdaterDlg>(*this, m_app.Platform(), CResourceStore::Embedded(), m_timings);
    m_dialog->ExplainFailures(true);
    m_dialog->NameTheController(true);
    const INT_PTR result = ::DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(QX17_IDD_QX17UPDATER_DIALOG), nullptr,
                                             DialogProc, reinterpret_cast<LPARAM>(this));
    // The reason went with the window.
    m_bBlockingSessionEnd = false;
    // The window is gone; a worker still finishing its last steps (after its
    // closing box) must not wait for it, and is waited for here.
    m_hWake = nullptr;
    m_hDlg = nullptr;
    m_calls.Shutdown();
    m_dialog.reset();
    return result;
}

INT_PTR CALLBACK CWin32UpdaterWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CWin32UpdaterWindow*>(lParam);
        self->m_hDlg = hwnd;
        self->m_hWake = hwnd;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CWin32UpdaterWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
    // Whatever the message was, it may have started or ended an update.
    if (self->m_hDlg != nullptr)
        self->UpdateSessionEndBlock();
    return handled;
}

INT_PTR CWin32UpdaterWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CONTEXTMENU:
        // The list passes a right-click and the menu key up to its dialog.
        if (reinterpret_cast<HWND>(wParam) != Item(IDC_LIST_LOG))
            return FALSE;
        OnLogContextMenu(lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == kDrainTimerId) {
            ::KillTimer(m_hDlg, kDrainTimerId);
            DrainCalls();
            return TRUE;
        }
        if (wParam == kSessionEndBlockTimerId)
            return TRUE; // UpdateSessionEndBlock looks after every message
        m_dialog->OnTimer(static_cast<int>(wParam));
        return TRUE;
    case WM_QUERYENDSESSION:
        // A dialog procedure gives its answer through DWLP_MSGRESULT.
        ::SetWindowLongPtrW(m_hDlg, DWLP_MSGRESULT, OnQueryEndSession());
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(wParam != FALSE);
        ::SetWindowLongPtrW(m_hDlg, DWLP_MSGRESULT, 0);
        return TRUE;
    case WM_PAINT:
        if (!::IsIconic(m_hDlg))
            return FALSE;
        OnPaint();
        return TRUE;
    case WM_QUERYDRAGICON:
        // One of the few messages whose answer a dialog procedure returns
        // itself, not through DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_QX17_RUN_CALLS:
        DrainCalls();
        return TRUE;
    case WM_QX17_REDRAW:
        RedrawHeld();
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CWin32UpdaterWindow::OnInitDialog()
{
    ::SetWindowSubclass(Item(IDC_BTN_CONNECT), DrawButtonLater, 1, 0);
    ::SetWindowSubclass(Item(IDC_BTN_UPDATE), DrawButtonLater, 1, 0);
    m_app.StartDialog(*m_dialog);
    // The system sets the focus on the first control that takes it.
    return TRUE;
}

void CWin32UpdaterWindow::OnCommand(WORD id, WORD code)
{
    switch (id) {
    case IDOK: // Enter with no push button focused
        m_dialog->OnOK();
        break;
    case IDCANCEL: // Esc, the close box, the system menu's Close
        if (DecideEnding(Activity(), EndingRequest::WindowClose).answer == EndingAnswer::EndNow)
            m_dialog->OnCancel();
        break;
    case IDC_BTN_UPDATE:
        if (code == BN_CLICKED)
            m_dialog->OnBnClickedUpdate();
        break;
    case IDC_BTN_CONNECT:
        if (code == BN_CLICKED)
            m_dialog->OnBnClickedConnect();
        break;
    default:
        break;
    }
}

void CWin32UpdaterWindow::OnLogContextMenu(LPARAM position)
{
    switch (TrackLogMenu(m_hDlg, Item(IDC_LIST_LOG), position)) {
    case LogCommand::Copy:
        CopyLog();
        break;
    case LogCommand::Save:
        SaveLog();
        break;
    case LogCommand::None:
        break;
    }
}

void CWin32UpdaterWindow::CopyLog()
{
    std::wstring error;
    if (!PutOnClipboard(m_hDlg, WindowsText(m_dialog->SupportLog().Text()), error))
        ShowCommandFailure(L"The log could not be copied to the clipboard:\n" + error);
}

void CWin32UpdaterWindow::SaveLog()
{
    std::wstring error;
    const std::optional<std::filesystem::path> path = AskLogFile(m_hDlg, error);
    // When the Windows session ended during an update while the Save dialog
    // was open, the dialog was closed for the session's sake, not by the
    // person: nothing is written, and nobody is there to read a box.
    if (m_bSessionEnding)
        return;
    if (!path) {
        if (!error.empty())
            ShowCommandFailure(L"The log could not be saved:\n" + error);
        return;
    }
    // A name Windows keeps for itself would take the write and keep nothing,
    // and the person would be told the log was saved.
    if (const std::wstring problem = LogFileNameProblem(*path); !problem.empty()) {
        ShowCommandFailure(L"The log could not be saved to " + path->wstring() + L":\n" + problem);
        return;
    }
    // The file is the support log as it is, UTF-8 with LF line ends, the
    // same form as the console program's --log file; the trace goes beside it.
    std::string reason;
    std::filesystem::path failed;
    if (m_dialog->SaveLog(*path, failed, reason))
        return;
    std::wstring shownReason = Utf8ToWide(reason);
    if (shownReason.empty())
        shownReason.assign(reason.begin(), reason.end());
    ShowCommandFailure(L"The log could not be saved to " + failed.wstring() + L":\n" +
                       LogFileWriteReason(failed, shownReason));
}

void CWin32UpdaterWindow::ShowCommandFailure(const std::wstring& text)
{
    const std::wstring caption = BoxCaption(m_controls.GetTitle());
    ::MessageBoxW(m_hDlg, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

SessionActivity CWin32UpdaterWindow::Activity() const
{
    return WindowSessionActivity(m_dialog->Session());
}

BOOL CWin32UpdaterWindow::OnQueryEndSession()
{
    // The system only asks here; an answer other than "now" is no for now.
    const EndingDecision decision = DecideEnding(Activity(), EndingRequest::SessionEnd);
    if (decision.answer == EndingAnswer::EndNow)
        return TRUE;
    UpdateSessionEndBlock();
    return FALSE;
}

void CWin32UpdaterWindow::OnEndSession(bool ending)
{
    if (!ending || m_bSessionEnding)
        return; // the session goes on, or this is already being waited for
    const EndingDecision decision = DecideEnding(Activity(), EndingRequest::SessionEnd);
    if (decision.answer == EndingAnswer::AfterUpdate) {
        // The session ends although the update asked it not to (someone chose
        // to end it anyway): the system ends the process once this returns,
        // so it returns only when the update has ended, or when the system
        // gives up waiting.
        m_bSessionEnding = true;
        ServeUntilUpdateEnded();
    }
    // Closed as "Cancel" closes it.
    m_dialog->OnCancel();
}

void CWin32UpdaterWindow::ServeUntilUpdateEnded()
{
    // The closing box may already be open (this message then came through
    // its own loop); nobody will answer it, and the worker waits for it.
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM dialog) -> BOOL {
            if (::GetWindow(hwnd, GW_OWNER) == reinterpret_cast<HWND>(dialog))
                ::PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(m_hDlg));
    while (m_dialog->IsUpdating()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kSessionEndBlockCheckMs, QS_ALLINPUT);
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            if (!::IsDialogMessageW(m_hDlg, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }
}

void CWin32UpdaterWindow::UpdateSessionEndBlock()
{
    const bool block = DecideEnding(Activity(), EndingRequest::SessionEnd).answer != EndingAnswer::EndNow;
    if (block == m_bBlockingSessionEnd)
        return;
    m_bBlockingSessionEnd = block;
    if (block) {
        const std::wstring reason(kUpdateBlocksSessionEnd);
        ::ShutdownBlockReasonCreate(m_hDlg, reason.c_str());
        ::SetPropW(m_hDlg, kSessionEndBlockedProperty, reinterpret_cast<HANDLE>(1));
        ::SetTimer(m_hDlg, kSessionEndBlockTimerId, kSessionEndBlockCheckMs, nullptr);
    } else {
        ::KillTimer(m_hDlg, kSessionEndBlockTimerId);
        ::RemovePropW(m_hDlg, kSessionEndBlockedProperty);
        ::ShutdownBlockReasonDestroy(m_hDlg);
    }
}

void CWin32UpdaterWindow::OnPaint()
{
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(m_hDlg, &paint);
    ::SendMessageW(m_hDlg, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    ::GetClientRect(m_hDlg, &client);
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hDlg, &paint);
}

void CWin32UpdaterWindow::HoldRedraw(HWND control)
{
    if (control == nullptr || std::find(m_heldRedraw.begin(), m_heldRedraw.end(), control) != m_heldRedraw.end())
        return;
    // A control not shown yet (start-up, before the dialog appears) is drawn
    // when it is; and turning drawing back on shows a control, so one that is
    // hidden must stay out of this.
    if (!::IsWindowVisible(control))
        return;
    ::SendMessageW(control, WM_SETREDRAW, FALSE, 0);
    m_heldRedraw.push_back(control);
    if (m_heldRedraw.size() == 1)
        ::PostMessageW(m_hDlg, WM_QX17_REDRAW, 0, 0);
}

void CWin32UpdaterWindow::RedrawHeld()
{
    std::vector<HWND> held;
    held.swap(m_heldRedraw);
    for (HWND control : held) {
        ::SendMessageW(control, WM_SETREDRAW, TRUE, 0);
        // The frame too: the list's scroll bar is drawn in it.
        ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    }
}

void CWin32UpdaterWindow::DrainCalls()
{
    const std::optional<CWindowCallQueue::Clock::time_point> due = m_calls.Drain();
    if (!due)
        return;
    const auto wait = std::max<std::chrono::milliseconds::rep>(CWindowCallQueue::TimerDelay(*due).count(),
                                                               USER_TIMER_MINIMUM);
    ::SetTimer(m_hDlg, kDrainTimerId, static_cast<UINT>(wait), nullptr);
}

void CWin32UpdaterWindow::CControls::AppendLog(const std::wstring& line)
{
    if (Dialog() == nullptr)
        return;
    HWND list = m_window.Item(IDC_LIST_LOG);
    m_window.HoldRedraw(list);
    const LRESULT index =
        ::SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(line.c_str()));
    ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CWin32UpdaterWindow::CControls::EnableControl(ControlId id, bool enable)
{
    if (Dialog() != nullptr)
        ::EnableWindow(m_window.Item(id), enable ? TRUE : FALSE);
}

void CWin32UpdaterWindow::CControls::SetProgressRange(int low, int high)
{
    if (Dialog() != nullptr)
        ::SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETRANGE, 0,
                              MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
}

void CWin32UpdaterWindow::CControls::SetProgressPos(int pos)
{
    if (Dialog() == nullptr)
        return;
    m_window.HoldRedraw(m_window.Item(IDC_PROGRESS));
    ::SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CWin32UpdaterWindow::CControls::SetControlText(ControlId id, const std::wstring& text)
{
    if (Dialog() == nullptr)
        return;
    m_window.HoldRedraw(m_window.Item(id));
    ::SetDlgItemTextW(Dialog(), id, text.c_str());
}

void CWin32UpdaterWindow::CControls::SetTitle(const std::wstring& title)
{
    if (Dialog() != nullptr)
        ::SetWindowTextW(Dialog(), title.c_str());
}

std::wstring CWin32UpdaterWindow::CControls::GetTitle()
{
    if (Dialog() == nullptr)
        return {};
    std::array<wchar_t, kTitleChars> buffer{};
    const int length = ::GetWindowTextW(Dialog(), buffer.data(), kTitleChars);
    return std::wstring(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

void CWin32UpdaterWindow::CControls::SetIcon(int /*iconId*/)
{
    if (Dialog() == nullptr)
        return;
    ::SendMessageW(Dialog(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_window.m_hIcon));
    ::SendMessageW(Dialog(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_window.m_hIcon));
}

void CWin32UpdaterWindow::CControls::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    // Owned by the dialog; its modal loop keeps the dialog's timer and the
    // worker's queued calls going. Once the session is ending nobody answers
    // it; the log holds what it says.
    if (Dialog() != nullptr && !m_window.m_bSessionEnding)
        ::MessageBoxW(Dialog(), text.c_str(), caption.c_str(), MB_OK);
}

void CWin32UpdaterWindow::CControls::SetTimer(int id, unsigned periodMs)
{
    if (Dialog() != nullptr)
        ::SetTimer(Dialog(), static_cast<UINT_PTR>(id), periodMs, nullptr);
}

void CWin32UpdaterWindow::CControls::KillTimer(int id)
{
    if (Dialog() != nullptr)
        ::KillTimer(Dialog(), static_cast<UINT_PTR>(id));
}

std::uint32_t CWin32UpdaterWindow::CControls::TickCount()
{
    return ::GetTickCount();
}

void CWin32UpdaterWindow::CControls::EndDialog(int result)
{
    if (Dialog() != nullptr)
        ::EndDialog(Dialog(), result);
}

} // namespace qx17
