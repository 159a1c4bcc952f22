// CWindowThreadPort: puts a window that can only be used from one thread (the
// tests' recording window) behind the window port's
// promise, as CWindowHandOff hands calls over, through the queue of that
// thread's CWindowThread loop. It also runs the window's timers in that loop.
#pragma once

#include <functional>
#include <utility>

#include "app/dialog/window_hand_off.h"
#include "app/dialog/window_port.h"
#include "app/dialog/window_thread.h"

namespace qx17 {

class CWindowThreadPort final : public CWindowHandOff {
public:
    // `window` is used only on `loop`'s owner thread. Both must outlive this port.
    CWindowThreadPort(IWindowPort& window, CWindowThread& loop, Positions positions = Positions::Latest);

    // Where the timers' expiries go: the dialog's OnTimer. Set it on the loop's
    // thread before a timer starts.
    void SetTimerHandler(std::function<void(int)> handler) { m_timerHandler = std::move(handler); }
    bool IsTimerRunning(int id) const { return m_loop.HasTimer(id); }

    // The window is told of its timers, and the loop runs them, in the order
    // of the other calls.
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;

private:
    CWindowThread& m_loop;
    std::function<void(int)> m_timerHandler;
};

} // namespace qx17
