// CWindowThreadPort: puts a window that can only be used from one thread (the
// console window, the tests' recording window) behind the window port's
// promise: every call, from whatever thread, is carried out on the window's
// thread in the order it was made; SetProgressPos is posted, every other call
// returns once it has been carried out. It also runs the window's timers on
// that thread's CWindowThread loop.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "app/window_port.h"
#include "app/window_thread.h"

namespace qx17 {

class CWindowThreadPort final : public IWindowPort {
public:
    // Which of the positions posted from another thread the window is given.
    enum class Positions {
        Latest, // the newest at the window's pace, as a screen shows them
        Every,  // each one, in order: for a window that records the bar's course
    };

    // `window` is used only on `loop`'s owner thread. Both must outlive this port.
    CWindowThreadPort(IWindowPort& window, CWindowThread& loop, Positions positions = Positions::Latest);

    // Where the timers' expiries go: the dialog's OnTimer. Set it on the loop's
    // thread before a timer starts.
    void SetTimerHandler(std::function<void(int)> handler) { m_timerHandler = std::move(handler); }
    bool IsTimerRunning(int id) const { return m_loop.HasTimer(id); }

    // Once the loop has been shut down, calls from other threads are dropped:
    // queries answer false, "" or 0 and a message box returns at once. Calls
    // on the loop's own thread are carried out at once.
    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    bool IsControlEnabled(ControlId id) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

private:
    template <typename Call>
    auto OnWindowThread(Call&& call)
    {
        using Result = std::invoke_result_t<Call&>;
        if constexpr (std::is_void_v<Result>) {
            m_loop.Invoke(std::forward<Call>(call));
        } else {
            Result result{};
            m_loop.Invoke([&] { result = call(); });
            return result;
        }
    }

    IWindowPort& m_window;
    CWindowThread& m_loop;
    const Positions m_positions;
    std::function<void(int)> m_timerHandler;
};

} // namespace qx17
