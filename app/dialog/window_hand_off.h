// CWindowHandOff: the window port as the update worker uses it, over a window
// that may be used only on its own thread. Every window front end (the Qt
// window, the Win32 window, the window-thread loop's port) is one of these over
// its own controls and its own CWindowCallQueue, so the worker's calls reach
// every window by the same rules:
//   - a call that answers nothing is posted: queued behind the caller's
//     earlier calls, and the caller goes on at once. A worker that waited for
//     each would wait behind whatever the window's thread is doing, a repaint
//     as often as not, and the window's pace would become the download's;
//   - SetProgressPos is posted as a latest value (PostLatest): a newer
//     position replaces one the window has not drawn yet;
//   - MessageBox waits until the user has closed the box; TitledMessageBox
//     reads the title on the window's thread as the box opens, in the same
//     hand-off;
//   - a query (GetTitle, and TickCount when the window's
//     clock belongs to its thread) waits for its answer, and so is answered
//     after every call queued before it.
// Calls made on the window's own thread are carried out at once.
//
// Once the queue has been shut down (the window is going away), calls from
// other threads are dropped: a query answers false, "" or 0 and a box returns
// at once. See CWindowCallQueue for what shutting down releases.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/dialog/window_call_queue.h"
#include "app/dialog/window_port.h"

namespace qx17 {

class CWindowHandOff : public IWindowPort {
public:
    // Which of the positions posted from another thread the window is given.
    enum class Positions {
        Latest, // the newest at the window's pace, as a screen shows them
        Every,  // each one, in order: for a window that records the bar's course
    };
    // Where TickCount is read.
    enum class Ticks {
        WindowThread, // the window's own clock, read on its thread (a test's fake clock)
        AnyThread,    // the system's clock, which any thread may read at once
    };

    // `window` is used only on the thread of `calls`. Both must outlive every
    // call made here; they are only referred to, so they may be members of a
    // class derived from this one.
    CWindowHandOff(IWindowPort& window, CWindowCallQueue& calls, Positions positions = Positions::Latest,
                   Ticks ticks = Ticks::WindowThread);

    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void TitledMessageBox(const std::wstring& text) override;
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

protected:
    // Carries out `call` on the window's thread: at once when called there,
    // else posted behind the caller's earlier calls. False when it was dropped
    // because the queue has shut down.
    bool RunOrPost(std::function<void()> call);

private:
    // Returns `ask()` as carried out on the window's thread; the default value
    // when the queue shut down before its turn came.
    template <typename Ask>
    auto Query(const Ask& ask);

    IWindowPort& m_window;
    CWindowCallQueue& m_calls;
    const Positions m_positions;
    const Ticks m_ticks;
};

} // namespace qx17
