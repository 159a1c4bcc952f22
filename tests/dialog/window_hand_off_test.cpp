// The hand-off between the update worker and a window's thread, with no
// window at all: a recording window that may only be used on its own thread
// (the test's), behind a CWindowHandOff over a CWindowCallQueue that the test
// drains. Calls that answer nothing are posted in the worker's order, a newer
// position replaces one not yet drawn, the box holds the worker until it is
// closed, a query sees everything queued before it, and a window that goes
// away releases the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog/window_call_queue.h"
#include "app/dialog/window_hand_off.h"
#include "tests/support/recording_window.h"

namespace qx17::test {
namespace {

using namespace std::chrono_literals;

std::string Narrow(const std::wstring& text)
{
    return {text.begin(), text.end()}; // the texts here are ASCII
}

// Records each call as a short text, and the threads the calls came on.
class CTraceWindow final : public CRecordingWindow {
public:
    CTraceWindow() { title = L"Updater"; }

    // Runs inside MessageBox, on the window's thread, while the box is "open".
    std::function<void()> onBox;

    std::vector<std::string> trace;
    std::vector<std::thread::id> threads;

    // How many calls came before this one: a clock that shows what it has seen.
    std::uint32_t TickCount() override
    {
        const auto seen = static_cast<std::uint32_t>(trace.size());
        CRecordingWindow::TickCount();
        return seen;
    }

protected:
    void Record(const WindowCall& call) override
    {
        trace.push_back(Trace(call));
        threads.push_back(call.thread);
        if (call.kind == CallKind::Box && onBox)
            onBox();
    }

private:
    static std::string Trace(const WindowCall& call)
    {
        const std::string id = std::to_string(call.id);
        switch (call.kind) {
        case CallKind::Log: return "log:" + Narrow(call.text);
        case CallKind::Enable: return "enable:" + id + "=" + std::to_string(call.value);
        case CallKind::ProgressRange: return "range:" + std::to_string(call.value) + "-" + Narrow(call.text);
        case CallKind::ProgressPos: return "pos:" + std::to_string(call.value);
        case CallKind::Text: return "text:" + id + "=" + Narrow(call.text);
        case CallKind::SetTitle: return "title:" + Narrow(call.text);
        case CallKind::GetTitle: return "get-title";
        case CallKind::Icon: return "icon:" + id;
        case CallKind::Box: return "box:" + Narrow(call.text) + "/" + Narrow(call.caption);
        case CallKind::SetTimer: return "timer:" + id + "/" + std::to_string(call.value);
        case CallKind::KillTimer: return "kill:" + id;
        case CallKind::Tick: return "tick";
        case CallKind::End: return "end:" + id;
        }
        return "?";
    }
};

// The test's thread is the window's: it drains the queue when woken.
class WindowHandOffTest : public ::testing::Test {
protected:
    explicit WindowHandOffTest(CWindowHandOff::Positions positions = CWindowHandOff::Positions::Latest,
                               CWindowHandOff::Ticks ticks = CWindowHandOff::Ticks::WindowThread)
        : handOff(window, calls, positions, ticks)
    {
    }

    ~WindowHandOffTest() override
    {
        if (worker.joinable()) {
            Serve([] { return false; });
            worker.join();
        }
    }

    // Runs `work` as the worker; it may not call the window before Start.
    void Start(std::function<void()> work)
    {
        worker = std::thread([this, work = std::move(work)] {
            work();
            const std::lock_guard lock(m_mutex);
            m_bWorkerDone = true;
            m_changed.notify_all();
        });
    }

    // Drains the queue as a window's loop does, until `done` holds or the
    // worker has returned; then joins it, when it has returned.
    void Serve(const std::function<bool()>& done)
    {
        std::optional<CWindowCallQueue::Clock::time_point> due;
        for (;;) {
            bool finished = false;
            {
                std::unique_lock lock(m_mutex);
                const auto until = due ? *due : CWindowCallQueue::Clock::now() + 1s;
                m_changed.wait_until(lock, until, [&] { return m_bWoken || m_bWorkerDone; });
                m_bWoken = false;
                finished = m_bWorkerDone;
            }
            due = calls.Drain();
            if (done())
                return;
            if (finished && !due)
                break;
        }
        worker.join();
    }

    // Waits, without draining, until the worker sets `flag`.
    void WaitFor(const std::atomic<bool>& flag)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return flag.load(); });
    }
    void Set(std::atomic<bool>& flag)
    {
        const std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }

    void ExpectEveryCallOnTheWindowThread() const
    {
        for (std::size_t i = 0; i < window.trace.size(); ++i)
            EXPECT_EQ(window.threads[i], windowThread) << window.trace[i];
    }

    const std::thread::id windowThread = std::this_thread::get_id();
    CTraceWindow window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bWoken = false;
    bool m_bWorkerDone = false;
    // Coalescing alone, without the pacing, so that a position is never held.
    CWindowCallQueue calls{[this] {
                               const std::lock_guard lock(m_mutex);
                               m_bWoken = true;
                               m_changed.notify_all();
                           },
                           0ms, 1h};
    CWindowHandOff handOff;
    std::thread worker;
};

struct OrderCase {
    const char* name;
    CWindowHandOff::Positions positions;
    std::vector<std::string> expected;
};

void PrintTo(const OrderCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WindowHandOffOrderTest : public WindowHandOffTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    WindowHandOffOrderTest()
        : WindowHandOffTest(GetParam().positions)
    {
    }
};

// Everything before the box is queued before the window's thread runs any of
// it, so that the positions not yet drawn are there to be replaced.
TEST_P(WindowHandOffOrderTest, TheWindowSeesTheWorkersOrderWithOnlyTheNewestUndrawnPosition)
{
    std::atomic<bool> queued{false};
    std::wstring title;
    Start([&] {
        std::wstring line = L"first";
        handOff.AppendLog(line);
        line = L"changed after it was posted";
        handOff.SetProgressRange(0, 1000);
        handOff.SetProgressPos(1);
        handOff.SetProgressPos(2);
        handOff.EnableControl(IDC_BTN_UPDATE, true);
        handOff.SetProgressPos(3);
        handOff.SetControlText(IDC_STATIC_TIME, L"00:01");
        handOff.SetTitle(L"T");
        handOff.SetIcon(IDR_MAINFRAME);
        handOff.SetTimer(0, 100);
        Set(queued);
        handOff.MessageBox(L"done", L"T");
        handOff.SetProgressPos(4);
        handOff.AppendLog(L"after the box");
        handOff.KillTimer(0);
        title = handOff.GetTitle();
        handOff.EndDialog(IDCANCEL);
    });
    WaitFor(queued);
    Serve([] { return false; });

    EXPECT_EQ(window.trace, GetParam().expected);
    EXPECT_EQ(title, L"T");
    ExpectEveryCallOnTheWindowThread();
}

INSTANTIATE_TEST_SUITE_P(
    Positions, WindowHandOffOrderTest,
    ::testing::Values(OrderCase{"latest",
                                CWindowHandOff::Positions::Latest,
                                {"log:first", "range:0-1000", "pos:2", "enable:1003=1", "pos:3", "text:1005=00:01",
                                 "title:T", "icon:128", "timer:0/100", "box:done/T", "pos:4", "log:after the box",
                                 "kill:0", "get-title", "end:2"}},
                      // For a window that records the bar's whole course.
                      OrderCase{"every",
                                CWindowHandOff::Positions::Every,
                                {"log:first", "range:0-1000", "pos:1", "pos:2", "enable:1003=1", "pos:3",
                                 "text:1005=00:01", "title:T", "icon:128", "timer:0/100", "box:done/T", "pos:4",
                                 "log:after the box", "kill:0", "get-title", "end:2"}}),
    [](const ::testing::TestParamInfo<OrderCase>& tested) { return std::string(tested.param.name); });

TEST_F(WindowHandOffTest, TheBoxHoldsTheWorkerUntilItIsClosedWhileTheWindowRunsOn)
{
    std::atomic<bool> boxClosed{false};
    std::atomic<bool> workerPastBox{false};
    window.onBox = [&] {
        // The window keeps running its loop while the box is open; the worker
        // is still in MessageBox.
        calls.Drain();
        EXPECT_FALSE(workerPastBox.load());
        boxClosed = true;
    };
    Start([&] {
        handOff.AppendLog(L"before the box");
        handOff.MessageBox(L"text", L"caption");
        EXPECT_TRUE(boxClosed.load()) << "MessageBox returned before the box was closed";
        workerPastBox = true;
        handOff.AppendLog(L"after the box");
    });
    Serve([] { return false; });

    EXPECT_EQ(window.trace, (std::vector<std::string>{"log:before the box", "box:text/caption", "log:after the box"}));
}

// The window's thread drains as the calls come, so a query that ran ahead of
// the calls posted before it would find the window as it was.
TEST_F(WindowHandOffTest, AQueryIsAnsweredAfterEveryCallQueuedBeforeIt)
{
    std::wstring title;
    std::uint32_t seen = 0;
    Start([&] {
        handOff.EnableControl(IDC_BTN_CONNECT, true);
        handOff.SetTitle(L"new title");
        title = handOff.GetTitle();
        handOff.AppendLog(L"line");
        handOff.SetProgressPos(7);
        seen = handOff.TickCount();
    });
    Serve([] { return false; });

    EXPECT_EQ(title, L"new title");
    EXPECT_EQ(seen, 5U) << "the window's clock was read before the calls queued before it ran";
    ExpectEveryCallOnTheWindowThread();
}

// A box captioned with the window's title reads the title on the window's
// thread as the box opens, behind the calls queued before it, and cut as
// every caption is: the worker hands it over once, not once for the title and
// once more for the box.
TEST_F(WindowHandOffTest, ATitledBoxTakesTheTitleTheWindowHasWhenItOpens)
{
    Start([&] {
        handOff.SetTitle(std::wstring(300, L'T'));
        handOff.TitledMessageBox(L"done");
        handOff.SetTitle(L"later");
    });
    Serve([] { return false; });

    const std::string cut(259, 'T');
    EXPECT_EQ(window.trace, (std::vector<std::string>{"title:" + std::string(300, 'T'), "get-title",
                                                      "box:done/" + cut, "title:later"}));
    ExpectEveryCallOnTheWindowThread();
}

// The queue may already be shut down when the call is made, or shut down while
// the worker waits for it: either way the call does not run and the worker
// goes on with the answer of a window that is gone.
struct ShutdownCase {
    const char* name;
    std::function<std::string(IWindowPort&)> call;
    std::string answer;
};

void PrintTo(const ShutdownCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WindowHandOffShutdownTest : public WindowHandOffTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(WindowHandOffShutdownTest, ReleasesAWaitingWorkerAndDropsWhatItQueues)
{
    std::atomic<bool> aboutToWait{false};
    std::string answer;
    Start([&] {
        handOff.AppendLog(L"queued before");
        Set(aboutToWait);
        answer = GetParam().call(handOff);
        handOff.AppendLog(L"queued after");
        handOff.SetProgressPos(9);
    });
    WaitFor(aboutToWait);
    // Most often the worker is waiting by now; when it is not, its call is
    // refused at once, which must look the same to it.
    std::this_thread::sleep_for(20ms);
    calls.Shutdown();
    worker.join();

    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_TRUE(window.trace.empty()) << window.trace.size() << " calls ran";

    // On the window's own thread the calls still run at once.
    handOff.AppendLog(L"own thread");
    EXPECT_EQ(window.trace, std::vector<std::string>{"log:own thread"});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WindowHandOffShutdownTest,
    ::testing::Values(ShutdownCase{"box",
                                   [](IWindowPort& port) {
                                       port.MessageBox(L"text", L"caption");
                                       return std::string("closed");
                                   },
                                   "closed"},
                      ShutdownCase{"title", [](IWindowPort& port) { return Narrow(port.GetTitle()); }, ""},
                      ShutdownCase{"titledBox",
                                   [](IWindowPort& port) {
                                       port.TitledMessageBox(L"text");
                                       return std::string("closed");
                                   },
                                   "closed"},
                      ShutdownCase{"tick", [](IWindowPort& port) { return std::to_string(port.TickCount()); }, "0"}),
    [](const ::testing::TestParamInfo<ShutdownCase>& tested) { return std::string(tested.param.name); });

// Nothing drains the queue here: a call that waited for the window's thread
// would never return.
TEST_F(WindowHandOffTest, CallsOnTheWindowsOwnThreadRunAtOnce)
{
    handOff.AppendLog(L"line");
    handOff.SetProgressPos(3);
    handOff.SetProgressPos(4);
    handOff.MessageBox(L"text", L"caption");
    EXPECT_EQ(handOff.GetTitle(), L"Updater");
    EXPECT_EQ(window.trace, (std::vector<std::string>{"log:line", "pos:3", "pos:4",
                                                      "box:text/caption", "get-title"}));
}

struct TickCase {
    const char* name;
    CWindowHandOff::Ticks ticks;
    bool onWindowThread;
};

void PrintTo(const TickCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WindowHandOffTickTest : public WindowHandOffTest, public ::testing::WithParamInterface<TickCase> {
protected:
    WindowHandOffTickTest()
        : WindowHandOffTest(CWindowHandOff::Positions::Latest, GetParam().ticks)
    {
    }
};

TEST_P(WindowHandOffTickTest, TheTickCountIsReadWhereTheWindowsClockMayBeRead)
{
    Start([&] { handOff.TickCount(); });
    Serve([] { return false; });

    ASSERT_EQ(window.trace, std::vector<std::string>{"tick"});
    EXPECT_EQ(window.threads[0] == windowThread, GetParam().onWindowThread);
}

INSTANTIATE_TEST_SUITE_P(Clocks, WindowHandOffTickTest,
                         ::testing::Values(TickCase{"windowThread", CWindowHandOff::Ticks::WindowThread, true},
                                           TickCase{"anyThread", CWindowHandOff::Ticks::AnyThread, false}),
                         [](const ::testing::TestParamInfo<TickCase>& tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
} // namespace qx17::test
