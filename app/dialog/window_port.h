// The window port: everything the dialog logic needs of a window. The Qt window,
// the Win32 window and the tests' recording window implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx17 {

// Control IDs of the main dialog, in template order.
enum ControlId : int {
    IDC_LIST_LOG = 1002,
    IDC_BTN_UPDATE = 1003,
    IDC_PROGRESS = 1004,
    IDC_STATIC_TIME = 1005,
    IDC_BTN_CONNECT = 1006,
};

inline constexpr int IDR_MAINFRAME = 128; // the application icon
inline constexpr int IDD_QX17UPDATER_DIALOG = 102;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Every operation may be called from the dialog's own thread or from the update
// worker. Calls from another thread are carried out on the window's thread in
// the order they are made, so whatever the worker does after a position (a log
// line, a button, the title, a message box) takes effect after that position.
// SetProgressPos is posted: it returns at once, a newer position replaces one
// the window has not shown yet, and the window shows the newest at its own
// pace. The other calls that return nothing are posted as well, so that the
// worker never waits behind a repaint. A call that returns something returns
// once it has been carried out, after every call made before it, and
// MessageBox returns only once the user has closed the box. Every window keeps
// this promise the same way, through CWindowHandOff (app/window_hand_off.h).
// A message box's caption: the window's title as read into 260 wide
// characters, the last of which is the terminator.
inline std::wstring BoxCaption(const std::wstring& title)
{
    constexpr std::size_t kCaptionChars = 259;
    return title.substr(0, kCaptionChars);
}

class IWindowPort {
public:
    virtual ~IWindowPort() = default;

    // Appends one line to the log list and selects it (scrolling it into view).
    virtual void AppendLog(const std::wstring& line) = 0;
    virtual void EnableControl(ControlId id, bool enable) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void SetControlText(ControlId id, const std::wstring& text) = 0;
    virtual void SetTitle(const std::wstring& title) = 0;
    virtual std::wstring GetTitle() = 0;
    virtual void SetIcon(int iconId) = 0;
    // Shows a box with one OK button and no icon; returns once the user closed it.
    virtual void MessageBox(const std::wstring& text, const std::wstring& caption) = 0;
    // MessageBox captioned with the window's title as it is when the box
    // opens (BoxCaption). A window reached from another thread reads the title
    // there together with the box, so that the caller waits for it once.
    virtual void TitledMessageBox(const std::wstring& text) { MessageBox(text, BoxCaption(GetTitle())); }
    // Timer `id` calls the dialog's OnTimer(id) on the window's thread every `periodMs`.
    virtual void SetTimer(int id, unsigned periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual std::uint32_t TickCount() = 0;
    virtual void EndDialog(int result) = 0;
};

} // namespace qx17
