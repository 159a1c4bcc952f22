#include "app/win32/log_commands.h"

#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <utility>

#include "hid/windows/system_library.h"
#include "hid/windows/system_reason.h"

namespace qx17 {

namespace {

constexpr UINT kCopyLogId = 1;
constexpr UINT kSaveLogId = 2;

// The file name the Save dialog offers.
constexpr wchar_t kLogFileName[] = L"qx17-updater-log.txt";
// Room for the longest path the system takes, the terminator included.
constexpr std::size_t kPathChars = 32768;

// Another program (a clipboard viewer, a remote desktop's clipboard sharing)
// may hold the clipboard for a moment; it is asked again a few times first.
constexpr int kClipboardOpenAttempts = 5;
constexpr DWORD kClipboardRetryMs = 20;

class CPopupMenu {
public:
    CPopupMenu()
        : m_menu(::CreatePopupMenu())
    {
    }
    ~CPopupMenu()
    {
        if (m_menu != nullptr)
            ::DestroyMenu(m_menu);
    }
    CPopupMenu(const CPopupMenu&) = delete;
    CPopupMenu& operator=(const CPopupMenu&) = delete;

    HMENU Get() const { return m_menu; }

private:
    HMENU m_menu;
};

// Memory for the clipboard: freed here unless the clipboard has taken it.
class CGlobalMemory {
public:
    explicit CGlobalMemory(SIZE_T bytes)
        : m_memory(::GlobalAlloc(GMEM_MOVEABLE, bytes))
    {
    }
    ~CGlobalMemory()
    {
        if (m_memory != nullptr)
            ::GlobalFree(m_memory);
    }
    CGlobalMemory(const CGlobalMemory&) = delete;
    CGlobalMemory& operator=(const CGlobalMemory&) = delete;

    HGLOBAL Get() const { return m_memory; }
    // Once SetClipboardData has accepted the memory, the system frees it.
    void Release() { m_memory = nullptr; }

private:
    HGLOBAL m_memory;
};

class COpenClipboard {
public:
    explicit COpenClipboard(HWND owner)
    {
        for (int attempt = 0; attempt < kClipboardOpenAttempts && !m_bOpen; ++attempt) {
            if (attempt > 0)
                ::Sleep(kClipboardRetryMs);
            m_bOpen = ::OpenClipboard(owner) != FALSE;
        }
    }
    ~COpenClipboard()
    {
        if (m_bOpen)
            ::CloseClipboard();
    }
    COpenClipboard(const COpenClipboard&) = delete;
    COpenClipboard& operator=(const COpenClipboard&) = delete;

    bool IsOpen() const { return m_bOpen; }

private:
    bool m_bOpen = false;
};

// Where the menu opens when the keyboard asked for it: below the selected
// line (the newest, unless the person chose another), kept inside the list
// when that line is scrolled out of view; the list's corner when none is
// selected.
POINT KeyboardMenuPoint(HWND list)
{
    RECT client{};
    ::GetClientRect(list, &client);
    POINT at{client.left, client.top};
    const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
    RECT line{};
    if (selected != LB_ERR
        && ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(&line))
               != LB_ERR) {
        at.x = std::clamp(line.left, client.left, client.right);
        at.y = std::clamp(line.bottom, client.top, client.bottom);
    }
    ::ClientToScreen(list, &at);
    return at;
}

// The longest path the C runtime's file calls take, its terminator aside.
constexpr std::size_t kMaxPathChars = MAX_PATH - 1;

wchar_t Upper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (the superscript digits one
// to three included), in any case: the names of devices in every folder.
bool IsDeviceName(std::wstring_view base)
{
    std::wstring upper;
    for (const wchar_t c : base)
        upper.push_back(Upper(c));
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL")
        return true;
    if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = upper[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'¹' || digit == L'²' || digit == L'³';
}

} // namespace

std::wstring LogFileNameProblem(const std::filesystem::path& path)
{
    const std::wstring full = path.wstring();
    const std::wstring name = path.filename().wstring();
    if (name.empty())
        return L"it names no file";
    if (name.back() == L'.' || name.back() == L' ')
        return L"Windows drops a dot or a space at the end of a file name, so the file would not have that name";
    // The name's part before its first dot, without the spaces Windows drops
    // there too: "NUL .txt" is the device as much as "nul.txt" is.
    std::wstring_view base(name);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    if (IsDeviceName(base))
        return L"\"" + std::wstring(base) + L"\" is a name Windows keeps for a device, in every folder";
    // "C:" or "\\?\C:" may lead; any other colon opens a stream of a file.
    std::size_t from = full.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    if (full.size() > from + 1 && full[from + 1] == L':')
        from += 2;
    if (full.find(L':', from) != std::wstring::npos)
        return L"a colon in a file name makes it a hidden stream of another file";
    return {};
}

std::wstring LogFileWriteReason(const std::filesystem::path& path, const std::wstring& systemReason)
{
    const std::size_t length = path.wstring().size();
    if (length > kMaxPathChars)
        return L"the path has " + std::to_wstring(length) + L" characters, more than the " +
               std::to_wstring(kMaxPathChars) + L" Windows takes here; choose a shorter folder or name";
    return systemReason;
}

LogCommand TrackLogMenu(HWND owner, HWND list, LPARAM position)
{
    const CPopupMenu menu;
    if (menu.Get() == nullptr || !::AppendMenuW(menu.Get(), MF_STRING, kCopyLogId, L"&Copy log")
        || !::AppendMenuW(menu.Get(), MF_STRING, kSaveLogId, L"&Save log\u2026"))
        return LogCommand::None;
    POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    if (at.x == -1 && at.y == -1)
        at = KeyboardMenuPoint(list);
    // The command comes back here rather than as a WM_COMMAND, whose IDs are
    // the dialog's controls'.
    const BOOL chosen = ::TrackPopupMenuEx(menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                           at.x, at.y, owner, nullptr);
    switch (static_cast<UINT>(chosen)) {
    case kCopyLogId:
        return LogCommand::Copy;
    case kSaveLogId:
        return LogCommand::Save;
    default:
        return LogCommand::None;
    }
}

std::wstring WindowsText(const std::string& lines)
{
    // Not Utf8ToWide, which gives nothing at all for one bad byte: here a bad
    // byte becomes U+FFFD and the rest of the log still reaches the clipboard.
    std::wstring wide;
    if (!lines.empty()) {
        const int source = static_cast<int>(std::min<std::size_t>(lines.size(), INT_MAX));
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), source, nullptr, 0);
        wide.resize(static_cast<std::size_t>(std::max(length, 0)));
        if (length > 0)
            ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), source, wide.data(), length);
    }
    std::wstring text;
    text.reserve(wide.size() + static_cast<std::size_t>(std::count(wide.begin(), wide.end(), L'\n')));
    for (const wchar_t c : wide) {
        if (c == L'\n')
            text.push_back(L'\r');
        text.push_back(c);
    }
    return text;
}

bool PutOnClipboard(HWND owner, const std::wstring& text, std::wstring& error)
{
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    CGlobalMemory memory(bytes);
    if (memory.Get() == nullptr) {
        error = SystemReason(::GetLastError());
        return false;
    }
    void* target = ::GlobalLock(memory.Get());
    if (target == nullptr) {
        error = SystemReason(::GetLastError());
        return false;
    }
    std::memcpy(target, text.c_str(), bytes);
    ::GlobalUnlock(memory.Get());

    const COpenClipboard clipboard(owner);
    if (!clipboard.IsOpen() || !::EmptyClipboard() || ::SetClipboardData(CF_UNICODETEXT, memory.Get()) == nullptr) {
        error = SystemReason(::GetLastError());
        return false;
    }
    memory.Release();
    return true;
}

std::optional<std::filesystem::path> AskLogFile(HWND owner, std::wstring& error)
{
    // comdlg32.dll is loaded when the log is first saved, from the system
    // folder only, and kept: the shell parts that its dialog brings in stay
    // loaded too.
    static const CSystemLibrary library(L"comdlg32.dll");
    decltype(::GetSaveFileNameW)* getSaveFileName = nullptr;
    decltype(::CommDlgExtendedError)* extendedError = nullptr;
    if (!library.Find("GetSaveFileNameW", getSaveFileName) || !library.Find("CommDlgExtendedError", extendedError)) {
        error = L"comdlg32.dll can't be used: " + SystemReason(::GetLastError());
        return std::nullopt;
    }

    std::wstring file(kPathChars, L'\0');
    std::copy(std::begin(kLogFileName), std::end(kLogFileName), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrDefExt = L"txt";
    // No OFN_PATHMUSTEXIST: a folder that can't be written to is reported by
    // the write itself, with the system's reason, as any other failure is.
    // OFN_NOCHANGEDIR keeps the program's current folder where it was.
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!getSaveFileName(&dialog)) {
        // Zero when the person cancelled.
        if (const DWORD code = extendedError(); code != 0)
            error = L"the Save dialog failed (error " + std::to_wstring(code) + L")";
        return std::nullopt;
    }
    file.resize(std::wcslen(file.c_str()));
    return std::filesystem::path(std::move(file));
}

} // namespace qx17
