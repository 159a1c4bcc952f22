// Drives qx17-updater.exe from outside, as a person would, with the system's
// own window messages: checks the window against its template, presses
// "Connect" and "Update", reads the log list, answers the closing box and
// closes the window. It also ends the Windows session as the system does
// (WM_QUERYENDSESSION, WM_ENDSESSION) during the update and when idle. After
// the update it copies the log through the log list's context menu, saves it
// through the Save dialog into the temporary folder (with the trace beside
// it), and saves it once more into a folder that does not exist. Run against the simulated controller
// under Wine and Xvfb by window_test.sh, which takes the screenshot when told
// "screenshot" on standard output and answers with a line on standard input.
//   window_driver.exe <path of qx17-updater.exe>
// Exits 0 when everything held, 1 with the reasons on standard error.
#include <windows.h>

#include <commctrl.h>

#undef MessageBox

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/win32/resource.h"
#include "tests/support/temporary_folder.h"
#include "trace/trace_format.h"

namespace {

using std::chrono::milliseconds;

int g_failures = 0;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "window_driver: %s\n", what.c_str());
    ++g_failures;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring WindowText(HWND hwnd)
{
    std::array<wchar_t, 512> buffer{};
    const int length = ::GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

// Waits up to `limit` for `ready` to hold, checking every 50 ms.
template <typename Ready>
bool WaitFor(Ready ready, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return ready();
}

struct Search {
    DWORD processId;
    const wchar_t* className;
    HWND exclude;
    std::vector<HWND> found;
};

// The visible top-level windows of class `className` of the process.
std::vector<HWND> ProcessWindows(DWORD processId, const wchar_t* className, HWND exclude)
{
    Search search{processId, className, exclude, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            std::array<wchar_t, 64> windowClass{};
            ::GetClassNameW(hwnd, windowClass.data(), static_cast<int>(windowClass.size()));
            if (owner == s->processId && hwnd != s->exclude && ::IsWindowVisible(hwnd)
                && std::wstring(windowClass.data()) == s->className)
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible dialogs (class #32770) of the process.
std::vector<HWND> ProcessDialogs(DWORD processId, HWND exclude)
{
    return ProcessWindows(processId, L"#32770", exclude);
}

// The process's dialog titled `title`, once it has appeared (at most a
// minute); null when it never did.
HWND DialogTitled(DWORD processId, const std::wstring& title)
{
    HWND dialog = nullptr;
    WaitFor(
        [&] {
            for (HWND hwnd : ProcessDialogs(processId, nullptr))
                if (WindowText(hwnd) == title)
                    dialog = hwnd;
            return dialog != nullptr;
        },
        milliseconds(60000));
    return dialog;
}

std::vector<std::wstring> LogLines(HWND dialog)
{
    std::vector<std::wstring> lines;
    const auto count = ::SendDlgItemMessageW(dialog, QX17_IDC_LIST_LOG, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto length = ::SendDlgItemMessageW(dialog, QX17_IDC_LIST_LOG, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring line(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
        ::SendDlgItemMessageW(dialog, QX17_IDC_LIST_LOG, LB_GETTEXT, static_cast<WPARAM>(i),
                              reinterpret_cast<LPARAM>(line.data()));
        line.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
        lines.push_back(line);
    }
    return lines;
}

bool Enabled(HWND dialog, int id)
{
    return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE;
}

struct TemplateControl {
    int id;
    const char* name;
    RECT units; // left, top, right, bottom in dialog units
    DWORD styles;
};

// A dialog's base units live in its own process, so MapDialogRect works only
// there: the driver creates the updater's template 102, loaded from the
// updater's file, as a hidden dialog of its own (same prefix, same fonts) and
// converts the template's rectangles with that.
class CTemplateCopy {
public:
    explicit CTemplateCopy(const wchar_t* updaterPath)
    {
        m_module = ::LoadLibraryExW(updaterPath, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (m_module == nullptr)
            return;
        HRSRC found = ::FindResourceW(m_module, MAKEINTRESOURCEW(QX17_IDD_QX17UPDATER_DIALOG), MAKEINTRESOURCEW(5));
        HGLOBAL loaded = found != nullptr ? ::LoadResource(m_module, found) : nullptr;
        const auto* dialogTemplate = static_cast<const DLGTEMPLATE*>(loaded != nullptr ? ::LockResource(loaded) : nullptr);
        if (dialogTemplate == nullptr)
            return;
        m_dialog = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialogTemplate, nullptr,
                                                [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        if (m_dialog != nullptr)
            ::ShowWindow(m_dialog, SW_HIDE);
    }
    ~CTemplateCopy()
    {
        if (m_dialog != nullptr)
            ::DestroyWindow(m_dialog);
        if (m_module != nullptr)
            ::FreeLibrary(m_module);
    }
    CTemplateCopy(const CTemplateCopy&) = delete;
    CTemplateCopy& operator=(const CTemplateCopy&) = delete;

    bool Valid() const { return m_dialog != nullptr; }
    RECT Map(RECT units) const
    {
        ::MapDialogRect(m_dialog, &units);
        return units;
    }

private:
    HMODULE m_module = nullptr;
    HWND m_dialog = nullptr;
};

// Every control sits where the template puts it, in dialog units converted
// with the dialog's font, and has the template's styles.
void CheckLayout(HWND dialog, const CTemplateCopy& copy)
{
    if (!copy.Valid()) {
        Fail("can't create the template from the updater's file");
        return;
    }
    const std::array<TemplateControl, 5> controls{{
        // The list box shows WS_VSCROLL only while its scroll bar is shown, and
        // the progress bar drops WS_BORDER once it has drawn its own edge; the
        // other styles stay as the template gives them.
        {QX17_IDC_LIST_LOG, "log", {7, 7, 7 + 358, 7 + 160}, WS_BORDER | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
        {QX17_IDC_BTN_UPDATE, "Update", {60, 170, 60 + 50, 170 + 14}, WS_DISABLED | WS_TABSTOP},
        {QX17_IDC_PROGRESS, "progress", {113, 170, 113 + 199, 170 + 14}, 0},
        {QX17_IDC_STATIC_TIME, "clock", {315, 170, 315 + 50, 170 + 14}, SS_CENTER | SS_CENTERIMAGE | WS_GROUP},
        {QX17_IDC_BTN_CONNECT, "Connect", {7, 170, 7 + 50, 170 + 14}, WS_TABSTOP},
    }};
    for (const TemplateControl& control : controls) {
        HWND item = ::GetDlgItem(dialog, control.id);
        if (item == nullptr) {
            Fail(std::string("no control ") + control.name);
            continue;
        }
        const RECT expected = copy.Map(control.units);
        RECT actual{};
        ::GetWindowRect(item, &actual);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        // Wine's progress bar comes out one pixel wider than its rectangle
        // when it drops its border; a pixel is a fraction of a dialog unit.
        const bool samePlace = actual.left == expected.left && actual.top == expected.top
            && std::abs(actual.right - expected.right) <= 1 && std::abs(actual.bottom - expected.bottom) <= 1;
        if (!samePlace) {
            char text[200];
            std::snprintf(text, sizeof text, "%s at %ld,%ld-%ld,%ld, the template's place is %ld,%ld-%ld,%ld",
                          control.name, actual.left, actual.top, actual.right, actual.bottom, expected.left,
                          expected.top, expected.right, expected.bottom);
            Fail(text);
        }
        // The dialog manager draws a template's WS_BORDER as a sunken client
        // edge, which replaces the style.
        auto style = static_cast<DWORD>(::GetWindowLongW(item, GWL_STYLE));
        if ((static_cast<DWORD>(::GetWindowLongW(item, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE) != 0)
            style |= WS_BORDER;
        if ((style & control.styles) != control.styles || (style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE))
        {
            char text[160];
            std::snprintf(text, sizeof text, "%s lacks a style of the template (style %08lx, extended %08lx)",
                          control.name, style, static_cast<unsigned long>(::GetWindowLongW(item, GWL_EXSTYLE)));
            Fail(text);
        }
    }
    if ((static_cast<DWORD>(::GetWindowLongW(::GetDlgItem(dialog, QX17_IDC_STATIC_TIME), GWL_EXSTYLE))
         & WS_EX_STATICEDGE) == 0)
        Fail("the clock has no static edge");
    RECT client{};
    ::GetClientRect(dialog, &client);
    const RECT size = copy.Map(RECT{0, 0, 372, 191});
    if (!::EqualRect(&client, &size))
        Fail("the dialog's client area is not 372 x 191 dialog units");
    const auto style = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE));
    if ((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0 || (style & WS_SYSMENU) == 0)
        Fail("the dialog's frame is not the template's");
}

// Whether the window says that it holds the session's end up. The system's
// own record of the reason can be read only on the window's own thread
// (ShutdownBlockReasonQuery), and Wine keeps none; the window mirrors it in a
// property of its own, which is what can be seen from outside.
bool SessionEndBlocked(HWND dialog)
{
    return ::GetPropW(dialog, L"QX17.SessionEndBlocked") != nullptr;
}

// Sends a message as the system does when the session ends; false when the
// window did not answer within the limit.
bool SendSessionMessage(HWND dialog, UINT message, WPARAM wParam, DWORD_PTR& answer)
{
    return ::SendMessageTimeoutW(dialog, message, wParam, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 60000, &answer) != 0;
}

// The box that the update ends with: its text, after which it is answered.
std::wstring AnswerBox(DWORD processId, HWND dialog, const std::wstring& caption)
{
    HWND box = nullptr;
    if (!WaitFor(
            [&] {
                const std::vector<HWND> boxes = ProcessDialogs(processId, dialog);
                box = boxes.empty() ? nullptr : boxes.front();
                return box != nullptr;
            },
            milliseconds(60000))) {
        Fail("no message box came");
        return {};
    }
    if (WindowText(box) != caption)
        Fail("the box's caption is '" + Narrow(WindowText(box)) + "', not the window's title");
    std::wstring text;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            std::array<wchar_t, 64> className{};
            ::GetClassNameW(child, className.data(), static_cast<int>(className.size()));
            const std::wstring childText = WindowText(child);
            if (std::wstring(className.data()) == L"Static" && !childText.empty())
                *reinterpret_cast<std::wstring*>(param) = childText;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    // One OK button, as a person presses it; posted, since the box's owner
    // carries on after it.
    HWND ok = ::GetDlgItem(box, IDOK);
    if (ok == nullptr)
        Fail("the box has no OK button");
    else
        ::PostMessageW(ok, BM_CLICK, 0, 0);
    if (!WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, milliseconds(10000)))
        Fail("the box did not close");
    return text;
}

// A control's text as the control gives it: WM_GETTEXT, which the system
// carries across processes (GetWindowTextW does not ask another process's
// edit boxes).
std::wstring ControlText(HWND control)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          10000, &copied);
    text.resize(copied < text.size() ? copied : 0);
    return text;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The clipboard, opened with no owner for as long as this lives.
class CClipboard {
public:
    CClipboard()
        : m_bOpen(::OpenClipboard(nullptr) != FALSE)
    {
    }
    ~CClipboard()
    {
        if (m_bOpen)
            ::CloseClipboard();
    }
    CClipboard(const CClipboard&) = delete;
    CClipboard& operator=(const CClipboard&) = delete;

    bool IsOpen() const { return m_bOpen; }

private:
    bool m_bOpen;
};

bool EmptyTheClipboard()
{
    const CClipboard clipboard;
    return clipboard.IsOpen() && ::EmptyClipboard() != FALSE;
}

// The clipboard's CF_UNICODETEXT; empty when it has none or is held by
// another program.
std::wstring ClipboardText()
{
    const CClipboard clipboard;
    if (!clipboard.IsOpen())
        return {};
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    const auto* text = static_cast<const wchar_t*>(data != nullptr ? ::GlobalLock(data) : nullptr);
    if (text == nullptr)
        return {};
    std::wstring copy(text);
    ::GlobalUnlock(data);
    return copy;
}

// Sends a key as the keyboard does, to the thread that owns `hwnd`.
void PostKey(HWND hwnd, UINT key)
{
    const auto scan = static_cast<LPARAM>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    ::PostMessageW(hwnd, WM_KEYDOWN, key, 1 | (scan << 16));
    ::PostMessageW(hwnd, WM_KEYUP, key, 1 | (scan << 16) | (LPARAM{3} << 30));
}

// Asks for the log list's context menu with `open` (a right-click, the menu
// key) and returns the menu (class #32768) once it shows; null when none did.
template <typename Open>
HWND OpenLogMenu(DWORD processId, Open open)
{
    open();
    HWND menu = nullptr;
    WaitFor(
        [&] {
            const std::vector<HWND> menus = ProcessWindows(processId, L"#32768", nullptr);
            menu = menus.empty() ? nullptr : menus.front();
            return menu != nullptr;
        },
        milliseconds(30000));
    return menu;
}

// Chooses the menu's item at `position` (0 the first) as a person does with
// the keyboard: Down once for each item up to it, then Enter. False when the
// menu stayed open.
bool ChooseMenuItem(HWND menu, int position)
{
    for (int i = 0; i <= position; ++i)
        PostKey(menu, VK_DOWN);
    PostKey(menu, VK_RETURN);
    return WaitFor([&] { return !::IsWindow(menu) || !::IsWindowVisible(menu); }, milliseconds(10000));
}

// The Save dialog's file name box: an edit (edt1), or the edit inside an
// editable combo box (cmb13, a ComboBoxEx32 in Wine's dialog), as the
// dialog's version has it.
HWND FileNameBox(HWND save)
{
    HWND combo = ::GetDlgItem(save, 0x47c);
    if (combo == nullptr)
        return ::GetDlgItem(save, 0x480);
    HWND edit = nullptr;
    ::EnumChildWindows(
        combo,
        [](HWND child, LPARAM param) -> BOOL {
            std::array<wchar_t, 64> windowClass{};
            ::GetClassNameW(child, windowClass.data(), static_cast<int>(windowClass.size()));
            if (std::wstring(windowClass.data()) != L"Edit")
                return TRUE;
            *reinterpret_cast<HWND*>(param) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    return edit;
}

// Opens the log list's menu with the menu key, as Shift+F10 does (the list
// passes WM_CONTEXTMENU with no point to its dialog), checks that it opens
// over the list, chooses "Save log…", checks the name the Save dialog offers,
// types `path` in its place and presses Save. False when any step failed;
// once it returns true the window has handled the name it was given.
bool SaveThroughDialog(DWORD processId, HWND dialog, const std::wstring& path)
{
    HWND list = ::GetDlgItem(dialog, QX17_IDC_LIST_LOG);
    HWND menu = OpenLogMenu(processId, [&] {
        ::PostMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(-1, -1));
    });
    if (menu == nullptr) {
        Fail("the menu key in the log list opened no menu");
        return false;
    }
    RECT listRect{};
    RECT menuRect{};
    ::GetWindowRect(list, &listRect);
    ::GetWindowRect(menu, &menuRect);
    const POINT corner{menuRect.left, menuRect.top};
    if (!::PtInRect(&listRect, corner))
        Fail("the menu key's menu opened at " + std::to_string(corner.x) + "," + std::to_string(corner.y)
             + ", outside the log list");
    if (!ChooseMenuItem(menu, 1)) {
        Fail("the menu did not close when its second item was chosen");
        return false;
    }
    HWND save = nullptr;
    if (!WaitFor(
            [&] {
                const std::vector<HWND> dialogs = ProcessDialogs(processId, dialog);
                save = dialogs.empty() ? nullptr : dialogs.front();
                return save != nullptr;
            },
            milliseconds(60000))) {
        Fail("\"Save log\" opened no Save dialog");
        return false;
    }
    if (::GetWindow(save, GW_OWNER) != dialog)
        Fail("the Save dialog is not owned by the window");
    HWND name = FileNameBox(save);
    if (name == nullptr) {
        Fail("the Save dialog has no file name box");
        ::PostMessageW(save, WM_COMMAND, IDCANCEL, 0);
        return false;
    }
    if (ControlText(name) != L"qx17-updater-log.txt")
        Fail("the Save dialog offers '" + Narrow(ControlText(name)) + "', not qx17-updater-log.txt");
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG, 10000,
                          &ignored);
    ::PostMessageW(::GetDlgItem(save, IDOK), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return !::IsWindow(save) || !::IsWindowVisible(save); }, milliseconds(30000))) {
        Fail("the Save dialog did not close on Save");
        return false;
    }
    return true;
}

// Whether `line` starts with its time, in UTC to the millisecond, and the
// two spaces after it.
bool Stamped(const std::string& line)
{
    constexpr std::string_view pattern = "0000-00-00T00:00:00.000Z  ";
    if (line.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool fits = pattern[i] == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == pattern[i];
        if (!fits)
            return false;
    }
    return true;
}

// The saved log: each line ends in a line feed alone and starts with its
// time; the program's line comes first, every line the window showed is
// there in the window's order, and so are the closing box and the outcome.
void CheckSavedLog(const std::string& text, const std::vector<std::wstring>& shown)
{
    if (text.empty() || text.back() != '\n' || text.find('\r') != std::string::npos)
        Fail("the saved log's lines do not each end in a line feed alone");
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!Stamped(line)) {
            Fail("the saved line '" + line + "' does not start with its time");
            return;
        }
        lines.push_back(line.substr(std::string_view("0000-00-00T00:00:00.000Z  ").size()));
    }
    if (lines.empty() || lines.front().rfind("qx17-updater ", 0) != 0)
        Fail("the saved log does not start with the program's line");
    auto next = lines.begin();
    for (const std::wstring& line : shown) {
        next = std::find(next, lines.end(), Narrow(line));
        if (next == lines.end()) {
            Fail("the saved log lacks the window's line '" + Narrow(line) + "', or has it out of order");
            return;
        }
        ++next;
    }
    for (const std::string expected : {"[box] Update complete, new version is FW V01.26", "[outcome] completed"}) {
        const auto starts = [&](const std::string& line) { return line.rfind(expected, 0) == 0; };
        if (std::none_of(lines.begin(), lines.end(), starts))
            Fail("the saved log has no line '" + expected + "'");
    }
}

// The trace "Save log…" writes beside the log: the window program's, with the
// whole update in it, each transfer with its step.
void CheckSavedTrace(const std::filesystem::path& path)
{
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        Fail("\"Save log\" wrote no trace " + Narrow(path.wstring()) + " beside the log");
        return;
    }
    const qx17::TraceRead read = qx17::ReadTrace(*text);
    if (!read.ok) {
        Fail("the saved trace is no trace: " + read.error);
        return;
    }
    // The greeting, the erase, 8192 data reports, the version and the end,
    // each a write and a read.
    constexpr std::size_t kUpdateTransfers = 2 * (1 + 1 + 8192 + 1 + 1);
    if (read.trace.header.program != "qx17-updater" || read.trace.transfers.size() != kUpdateTransfers)
        Fail("the saved trace is of '" + read.trace.header.program + "' with " +
             std::to_string(read.trace.transfers.size()) + " transfers, not of qx17-updater with " +
             std::to_string(kUpdateTransfers));
    else if (read.trace.transfers.front().phase != "start" || read.trace.transfers.back().phase != "end")
        Fail("the saved trace's transfers do not carry their steps");
}

// The log list's context menu after the update: "Copy log" from a
// right-click, "Save log…" from the menu key into the temporary folder (a
// name without its extension gets ".txt"), both the same log, and a save into
// a folder that does not exist, which a box reports.
void CheckLogCommands(DWORD processId, HWND dialog, const std::wstring& title)
{
    HWND list = ::GetDlgItem(dialog, QX17_IDC_LIST_LOG);
    const std::vector<std::wstring> shown = LogLines(dialog);
    const qx17::test::CTemporaryFolder temporary("qx17-window-log");
    const std::filesystem::path& folder = temporary.Path();
    // A name beyond ASCII and beyond any one ANSI code page, which a file
    // opened by its narrow name would lose.
    const std::wstring stem = L"qx17-window-log-\u03bb\u00e9-" + std::to_wstring(::GetCurrentProcessId());

    // Another program may hold the clipboard for a moment; it is asked again
    // until it is free.
    if (!WaitFor(EmptyTheClipboard, milliseconds(10000)))
        Fail("can't empty the clipboard before copying");
    const POINT click{20, 20};
    HWND menu = OpenLogMenu(processId, [&] {
        ::PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(click.x, click.y));
        ::PostMessageW(list, WM_RBUTTONUP, 0, MAKELPARAM(click.x, click.y));
    });
    std::wstring copied;
    if (menu == nullptr) {
        Fail("a right-click in the log list opened no menu");
    } else {
        POINT at = click;
        ::ClientToScreen(list, &at);
        RECT menuRect{};
        ::GetWindowRect(menu, &menuRect);
        if (std::abs(menuRect.left - at.x) > 2 || std::abs(menuRect.top - at.y) > 2)
            Fail("the right-click's menu opened at " + std::to_string(menuRect.left) + ","
                 + std::to_string(menuRect.top) + ", not at the click's " + std::to_string(at.x) + ","
                 + std::to_string(at.y));
        if (!ChooseMenuItem(menu, 0))
            Fail("the menu did not close when its first item was chosen");
        else if (!WaitFor([&] { return !(copied = ClipboardText()).empty(); }, milliseconds(10000)))
            Fail("\"Copy log\" put no text on the clipboard");
    }

    const std::filesystem::path saved = folder / (stem + L".txt");
    if (SaveThroughDialog(processId, dialog, (folder / stem).wstring())) {
        // Once the window answers, it has returned from writing the file.
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 30000, &answer);
        const std::optional<std::string> text = ReadWholeFile(saved);
        if (!text) {
            Fail("\"Save log\" wrote no " + Narrow(saved.wstring()));
        } else {
            CheckSavedLog(*text, shown);
            CheckSavedTrace(folder / (stem + L".trace.jsonl"));
            std::wstring windowsText;
            for (const wchar_t c : FromUtf8(*text))
                windowsText += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
            if (!copied.empty() && copied != windowsText)
                Fail("the copied log is not the saved log with CR LF line ends");
        }
    }

    const std::filesystem::path missing = folder / (stem + L"-missing") / L"qx17-updater-log.txt";
    if (SaveThroughDialog(processId, dialog, missing.wstring())) {
        const std::wstring box = AnswerBox(processId, dialog, title);
        const std::wstring start = L"The log could not be saved to " + missing.wstring() + L":\n";
        if (box.rfind(start, 0) != 0 || box.size() == start.size())
            Fail("the failed save's box says '" + Narrow(box) + "', not where and why");
    }
}

} // namespace

// A third run, with the controller unplugged in the middle of the download:
// after the dialog's own final line and box, unchanged, the log says why in
// plain words, what to do next, and that the controller was left erased.
void CheckFailedUpdateExplained(const wchar_t* updater, const std::wstring& title)
{
    const qx17::test::CTemporaryFolder temporary("qx17-window-unplugged");
    const std::filesystem::path script = temporary / "unplugged.txt";
    std::ofstream(script) << "data#100 vanish\n";
    if (!::SetEnvironmentVariableW(L"QX17_SIM_SCRIPT", script.wstring().c_str())) {
        Fail("can't set QX17_SIM_SCRIPT for the run with an unplugged controller");
        return;
    }
    std::wstring commandLine = L"\"" + std::wstring(updater) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(updater, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::SetEnvironmentVariableW(L"QX17_SIM_SCRIPT", nullptr);
    if (!started) {
        Fail("can't start the updater with an unplugged controller");
        return;
    }
    HWND dialog = DialogTitled(process.dwProcessId, title);
    if (dialog == nullptr) {
        Fail("the unplugged run's window did not appear");
    } else {
        ::PostMessageW(::GetDlgItem(dialog, QX17_IDC_BTN_CONNECT), BM_CLICK, 0, 0);
        if (!WaitFor([&] { return Enabled(dialog, QX17_IDC_BTN_UPDATE); }, milliseconds(30000)))
            Fail("Connect did not enable Update in the unplugged run");
        ::PostMessageW(::GetDlgItem(dialog, QX17_IDC_BTN_UPDATE), BM_CLICK, 0, 0);
        const std::wstring boxText = AnswerBox(process.dwProcessId, dialog, title);
        if (boxText != L"Device download data Error(1835)")
            Fail("the unplugged run's box says '" + Narrow(boxText) + "'");
        if (!WaitFor([&] { return Enabled(dialog, QX17_IDC_BTN_CONNECT); }, milliseconds(10000)))
            Fail("Connect is not enabled again after the failed update");
        const std::vector<std::wstring> tail{
            L"Device download data Error(1835)",
            L"The update failed while writing the data (1835): the controller left the bus; plug the controller "
            L"in again in its boot loader and update again; keep it plugged in until the update completes.",
            L"The controller was erased and holds only part of its firmware: update it again before you use it."};
        std::vector<std::wstring> log;
        const auto endsWithTail = [&] {
            log = LogLines(dialog);
            return log.size() >= tail.size() && std::equal(tail.begin(), tail.end(), log.end() - 3);
        };
        if (!WaitFor(endsWithTail, milliseconds(10000))) {
            std::string shown;
            for (auto line = log.size() >= tail.size() ? log.end() - 3 : log.begin(); line != log.end(); ++line)
                shown += "\n  " + Narrow(*line);
            Fail("the failed update's log does not end with the final line, the reason and the erasure:" + shown);
        }
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(process.hProcess, 15000) != WAIT_OBJECT_0) {
        Fail("the window did not close after the failed update");
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_driver <qx17-updater.exe>\n");
        return 2;
    }
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "window_driver: can't start the updater (%lu)\n", ::GetLastError());
        return 1;
    }
    const std::wstring title = L"QX17 Updater V1.26 (simulated)";
    HWND dialog = DialogTitled(process.dwProcessId, title);
    if (dialog == nullptr) {
        Fail("no window titled '" + Narrow(title) + "' appeared");
        ::TerminateProcess(process.hProcess, 1);
        return 1;
    }

    // After start-up.
    {
        const CTemplateCopy copy(argv[1]);
        CheckLayout(dialog, copy);
    }
    std::vector<std::wstring> log = LogLines(dialog);
    if (log.size() < 5 || log.front() != L"Simulated controller: no real device is used"
        || log.back() != L"Bin verify passed" || log[log.size() - 2] != L"Verify bin file")
        Fail("the start-up log is not what start-up writes");
    const auto selected = ::SendDlgItemMessageW(dialog, QX17_IDC_LIST_LOG, LB_GETCURSEL, 0, 0);
    if (selected != static_cast<LRESULT>(log.size()) - 1)
        Fail("the newest log line is not the selected one");
    if (Enabled(dialog, QX17_IDC_BTN_UPDATE) || !Enabled(dialog, QX17_IDC_BTN_CONNECT))
        Fail("after start-up Update must be disabled and Connect enabled");
    if (WindowText(::GetDlgItem(dialog, QX17_IDC_STATIC_TIME)) != L"00:00")
        Fail("the clock does not show 00:00");
    if (::SendDlgItemMessageW(dialog, QX17_IDC_PROGRESS, PBM_GETRANGE, FALSE, 0) != 1000)
        Fail("the progress bar's range does not end at 1000");

    // Connect.
    ::PostMessageW(::GetDlgItem(dialog, QX17_IDC_BTN_CONNECT), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return Enabled(dialog, QX17_IDC_BTN_UPDATE); }, milliseconds(30000)))
        Fail("Connect did not enable Update");
    // The dialog's line, then which controller "Connect" reached.
    const std::wstring picked =
        L"Controller: serial SIM0001, port sim-1, device sim:0, version 01.25 (this updater carries 01.26: newer)";
    log = LogLines(dialog);
    if (log.size() < 2 || log[log.size() - 2] != L"Current version: v01.25")
        Fail("Connect did not log the controller's version");
    if (log.back() != picked)
        Fail("Connect did not name the controller it reached after its version: '" + Narrow(log.back()) + "'");

    // Update; the window refuses to close meanwhile.
    ::PostMessageW(::GetDlgItem(dialog, QX17_IDC_BTN_UPDATE), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return !Enabled(dialog, QX17_IDC_BTN_CONNECT); }, milliseconds(10000)))
        Fail("Update did not disable Connect");
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    // The end of the session is refused while the update runs, with the reason.
    DWORD_PTR endAnswer = TRUE;
    if (!SendSessionMessage(dialog, WM_QUERYENDSESSION, 0, endAnswer))
        Fail("the window did not answer WM_QUERYENDSESSION during the update");
    else if (endAnswer != FALSE)
        Fail("the window let the session end during the update");
    if (!SessionEndBlocked(dialog))
        Fail("the window gave no reason for holding the session's end up");
    const std::wstring boxText = AnswerBox(process.dwProcessId, dialog, title);
    if (boxText != L"Update complete, new version is FW V01.26")
        Fail("the closing box says '" + Narrow(boxText) + "'");
    if (!::IsWindow(dialog))
        Fail("the window closed during the update");
    if (!WaitFor([&] { return Enabled(dialog, QX17_IDC_BTN_CONNECT); }, milliseconds(10000)))
        Fail("the clock's tick did not enable Connect again");
    log = LogLines(dialog);
    if (log.empty() || log.back() != L"Update complete, new version is FW v01.26")
        Fail("the log does not end with the completion");
    if (log.size() < 3 || log[log.size() - 3] != L"Current version: v01.25" || log[log.size() - 2] != picked)
        Fail("after the completed update the log does not name the controller that was updated");
    if (Enabled(dialog, QX17_IDC_BTN_UPDATE))
        Fail("Update is enabled after the update");
    if (::SendDlgItemMessageW(dialog, QX17_IDC_PROGRESS, PBM_GETPOS, 0, 0) != 1000)
        Fail("the progress bar is not at its end");
    if (!WaitFor([&] { return !SessionEndBlocked(dialog); }, milliseconds(10000)))
        Fail("the reason for holding the session's end up stayed after the update");
    // The clock shows the time at its last tick of 100 ms while the update
    // ran: the simulated download takes well under a second, so after the
    // 3 s pause that tick may read 2.9 s, "00:02". A clock that stopped with
    // the download would still show "00:00".
    const std::wstring clock = WindowText(::GetDlgItem(dialog, QX17_IDC_STATIC_TIME));
    if (clock.size() != 5 || clock < L"00:02")
        Fail("the clock shows '" + Narrow(clock) + "', not the update's time with its 3 s pause");

    // The screenshot of the finished update.
    std::cout << "screenshot" << std::endl;
    std::string answer;
    std::getline(std::cin, answer);

    CheckLogCommands(process.dwProcessId, dialog, title);

    // Idle again: the session may end; the window closes only when it does.
    endAnswer = FALSE;
    if (!SendSessionMessage(dialog, WM_QUERYENDSESSION, 0, endAnswer) || endAnswer == FALSE)
        Fail("the window held the session's end up when idle");
    // Ending a dialog hides it at once, before the message's answer comes back.
    SendSessionMessage(dialog, WM_ENDSESSION, FALSE, endAnswer);
    if (!::IsWindow(dialog) || !::IsWindowVisible(dialog))
        Fail("the window closed when the session did not end");

    // Idle again: the window closes.
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.hProcess, 15000) != WAIT_OBJECT_0) {
        Fail("the window did not close when idle");
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    // A second run, ended by the end of the session while idle: it closes as
    // "Cancel" closes it.
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("can't start the updater a second time");
    } else {
        dialog = DialogTitled(process.dwProcessId, title);
        if (dialog == nullptr) {
            Fail("the second run's window did not appear");
        } else {
            endAnswer = FALSE;
            if (!SendSessionMessage(dialog, WM_QUERYENDSESSION, 0, endAnswer) || endAnswer == FALSE)
                Fail("the idle window held the session's end up");
            SendSessionMessage(dialog, WM_ENDSESSION, TRUE, endAnswer);
            if (::WaitForSingleObject(process.hProcess, 15000) != WAIT_OBJECT_0)
                Fail("the idle window did not close when the session ended");
        }
        if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
            ::TerminateProcess(process.hProcess, 1);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    CheckFailedUpdateExplained(argv[1], title);

    if (g_failures == 0)
        std::fprintf(stderr, "window_driver: all checks held\n");
    return g_failures == 0 ? 0 : 1;
}
