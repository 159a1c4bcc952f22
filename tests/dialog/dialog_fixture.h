// The dialog on the simulated controller, with the test thread as the window's
// thread: handlers are called from the test, the worker's calls arrive through
// a CWindowThreadPort and run while the test runs the loop. By default the
// recording window is given every position the worker posts, so that a test
// sees the bar's whole course; a fixture that passes Positions::Latest sees
// the positions as the programs' windows do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog/updater_dialog.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"
#include "descriptor/descriptor.h"
#include "sim/fault_script.h"
#include "sim/sim_platform.h"
#include "resources/resource_store.h"
#include "tests/support/recording_window.h"

namespace qx17::test {

// Short link time-outs and completion pause; nothing else differs from the program.
inline DialogTimings FastTimings()
{
    DialogTimings timings;
    timings.completionPauseMs = 20;
    timings.linkTimeoutOverrideMs = 60;
    return timings;
}

// For failure messages: the log's texts are ASCII.
inline std::string WideToNarrowForTest(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// Names a parameterised case after its `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const
    {
        return tested.param.name;
    }
};

inline const std::vector<std::string> kNoArguments{"qx17-updater"};

class DialogTest : public ::testing::Test {
protected:
    using DialogFactory = std::function<std::unique_ptr<CQX17UpdaterDlg>(
        IWindowPort&, std::shared_ptr<IHidPlatform>, const CResourceStore&, DialogTimings)>;
    using Positions = CWindowThreadPort::Positions;

    explicit DialogTest(Positions positions = Positions::Every)
        : port(window, loop, positions)
    {
    }

    ~DialogTest() override
    {
        // The worker may not be left waiting for a window that is going away.
        if (dialog)
            loop.RunUntil([&] { return !dialog->WorkerRunning(); });
    }

    CQX17UpdaterDlg& Make(const CResourceStore& store = CResourceStore::Embedded(),
                          DialogTimings timings = FastTimings(), const DialogFactory& factory = {})
    {
        dialog = factory ? factory(port, sim, store, timings)
                         : std::make_unique<CQX17UpdaterDlg>(port, sim, store, timings);
        port.SetTimerHandler([this](int id) { dialog->OnTimer(id); });
        return *dialog;
    }

    CQX17UpdaterDlg& Started(const std::vector<std::string>& args = kNoArguments)
    {
        Make();
        EXPECT_TRUE(dialog->OnInitDialog(args));
        return *dialog;
    }

    std::shared_ptr<CSimDevice> AddController(const std::string& script = "", int variant = 0)
    {
        const FaultScriptParse parsed = ParseFaultScript(script);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        auto device = sim->AddShippedController(variant, parsed.script);
        EXPECT_NE(device, nullptr);
        return device;
    }

    // Runs the window until the worker has returned and the clock's tick has
    // brought the window back to idle (or a minute has passed: a failure).
    void RunUntilIdle()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        loop.RunUntil([&] {
            return (!dialog->WorkerRunning() && !port.IsTimerRunning(0)) ||
                   std::chrono::steady_clock::now() > giveUp;
        });
        ASSERT_FALSE(dialog->WorkerRunning()) << "the update did not end";
        dialog->WaitForWorker();
    }

    void UpdateAndWait()
    {
        dialog->OnBnClickedUpdate();
        RunUntilIdle();
    }

    std::vector<std::wstring> LogFrom(std::size_t first) const
    {
        return {window.log.begin() + static_cast<std::ptrdiff_t>(std::min(first, window.log.size())),
                window.log.end()};
    }

    // Index of the first recorded call of `kind` with `text` at or after `from`; -1 when none.
    std::ptrdiff_t IndexOf(CallKind kind, const std::wstring& text, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < window.calls.size(); ++i) {
            if (window.calls[i].kind == kind && window.calls[i].text == text)
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    void ExpectEveryCallOnWindowThread() const
    {
        for (const WindowCall& call : window.calls)
            ASSERT_EQ(call.thread, windowThread) << "call of kind " << static_cast<int>(call.kind);
    }

    const std::thread::id windowThread = std::this_thread::get_id();
    CWindowThread loop;
    CRecordingWindow window;
    CWindowThreadPort port;
    std::shared_ptr<CSimPlatform> sim = std::make_shared<CSimPlatform>();
    std::unique_ptr<CQX17UpdaterDlg> dialog;
};

// The lines the shipped variant 0 descriptor puts into the log, as the loader
// gives them.
inline std::vector<std::wstring> ShippedStartupMessage()
{
    std::vector<std::wstring> lines;
    CDescriptorTable table;
    LoadDescriptor(CResourceStore::Embedded(), 0, table, [&](const std::wstring& line) { lines.push_back(line); });
    return lines;
}

} // namespace qx17::test
