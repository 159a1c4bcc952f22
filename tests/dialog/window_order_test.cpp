// The worker's calls as a window shows them: the bar's positions are posted and
// only the newest is shown, yet nothing the worker does after a position shows
// before it, and the worker still waits for its message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dialog/dialog_fixture.h"

namespace qx17::test {
namespace {

using namespace std::chrono_literals;

constexpr int kDataReports = 8192;

// The bar's position after `reports` data reports of the shipped image, as the
// dialog computes it: a running sum of 1000 / 8192.
int PositionAfter(int reports)
{
    double position = 0.0;
    int shown = 0;
    for (int i = 0; i < reports; ++i) {
        position += 1000.0 / (static_cast<double>(0x20000) * 0.0625);
        shown = static_cast<int>(position);
    }
    return shown;
}

// The recording window given the positions as the programs' windows get them.
class WindowOrderTest : public DialogTest {
protected:
    WindowOrderTest()
        : DialogTest(Positions::Latest)
    {
    }

    void Connected(const std::string& script)
    {
        AddController(script);
        Started();
        dialog->OnBnClickedConnect();
        ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    }

    // The position shown last before call `index`; -1 when none was.
    int PositionShownBefore(std::size_t index, std::size_t from) const
    {
        int shown = -1;
        for (std::size_t i = from; i < index; ++i) {
            if (window.calls[i].kind == CallKind::ProgressPos)
                shown = window.calls[i].value;
        }
        return shown;
    }
};

struct OrderCase {
    const char* name;
    const char* script;
    // A line the worker logs, the first time; and how many data reports had
    // been accepted before it.
    const wchar_t* line;
    int reportsBefore;
    // The line that ends the update, shown again in the box.
    const wchar_t* finalLine;
    const wchar_t* boxText;
    int reportsAtEnd;
};

void PrintTo(const OrderCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WindowOrderCaseTest : public WindowOrderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(WindowOrderCaseTest, NoLineOrBoxShowsBeforeThePositionOfTheReportsBeforeIt)
{
    const OrderCase& c = GetParam();
    Connected(c.script);
    const std::size_t from = window.calls.size();
    UpdateAndWait();

    const std::ptrdiff_t line = IndexOf(CallKind::Log, c.line, from);
    const std::ptrdiff_t finalLine = IndexOf(CallKind::Log, c.finalLine, from);
    const std::ptrdiff_t box = IndexOf(CallKind::Box, c.boxText, from);
    ASSERT_GE(line, 0);
    ASSERT_GE(finalLine, line);
    ASSERT_GT(box, finalLine);

    const int before = PositionAfter(c.reportsBefore);
    const int atEnd = PositionAfter(c.reportsAtEnd);
    EXPECT_EQ(PositionShownBefore(static_cast<std::size_t>(line), from), before);
    EXPECT_EQ(PositionShownBefore(static_cast<std::size_t>(finalLine), from), atEnd);
    EXPECT_EQ(PositionShownBefore(static_cast<std::size_t>(box), from), atEnd);

    // Shown positions only rise, and none comes after the end of the update.
    std::vector<int> shown;
    for (std::size_t i = from; i < window.calls.size(); ++i) {
        if (window.calls[i].kind != CallKind::ProgressPos)
            continue;
        EXPECT_LT(i, static_cast<std::size_t>(finalLine)) << "a position after the final line";
        shown.push_back(window.calls[i].value);
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    ExpectEveryCallOnWindowThread();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, WindowOrderCaseTest,
    ::testing::Values(
        OrderCase{"completed", "", L"Update complete, new version is FW v01.26", kDataReports,
                  L"Update complete, new version is FW v01.26", L"Update complete, new version is FW V01.26",
                  kDataReports},
        OrderCase{"dataReportRetried", "data#4001 refuse x2", L"Can't write data(1795)", 4000,
                  L"Update complete, new version is FW v01.26", L"Update complete, new version is FW V01.26",
                  kDataReports},
        OrderCase{"dataPhaseGivesUp", "data#6001 silent always", L"Read data reply fail(1784)", 6000,
                  L"Device download data Error(1835)", L"Device download data Error(1835)", 6000},
        // any#1 is the greeting, any#2 the erase code: any#3002 is data#3000.
        OrderCase{"controllerVanishes", "any#3002 vanish", L"Unknow reply code(1802)", 2999,
                  L"Device download data Error(1835)", L"Device download data Error(1835)", 2999},
        OrderCase{"versionRefused", "version refuse always", L"Can't get version(1894)", kDataReports,
                  L"Write get version code fail(1954)", L"Write get version code fail(1954)", kDataReports},
        OrderCase{"endSilent", "end silent always", L"Read end code reply fail(1995)", kDataReports,
                  L"Write end code fail(2046)", L"Write end code fail(2046)", kDataReports}),
    CaseName{});

TEST_F(WindowOrderTest, ASlowWindowIsShownFewerPositionsAndAlwaysTheLast)
{
    Connected("");
    int drawn = 0;
    window.onCall = [&](const WindowCall& call) {
        if (call.kind == CallKind::ProgressPos) {
            ++drawn;
            // A window that takes its time over every repaint.
            std::this_thread::sleep_for(2ms);
        }
    };
    const std::size_t from = window.progress.size();
    UpdateAndWait();

    ASSERT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);
    const std::vector<int> shown(window.progress.begin() + static_cast<std::ptrdiff_t>(from), window.progress.end());
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), static_cast<std::size_t>(kDataReports)) << "the worker posts one per report";
    EXPECT_EQ(shown.back(), 1000);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
}

// While its box is open the worker makes no call at all: the window keeps
// running its loop (as a modal box does), and nothing reaches it.
struct BoxCase {
    const char* name;
    const char* script;
    const wchar_t* box;
};

void PrintTo(const BoxCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WorkerWaitsForTheBoxTest : public WindowOrderTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(WorkerWaitsForTheBoxTest, UntilTheUserClosesIt)
{
    const BoxCase& c = GetParam();
    Connected(c.script);
    bool boxSeen = false;
    window.onCall = [&](const WindowCall& call) {
        if (call.kind != CallKind::Box || boxSeen)
            return;
        boxSeen = true;
        EXPECT_EQ(call.text, c.box);
        // Only the worker may call the window now: the clock's ticks do nothing.
        port.SetTimerHandler({});
        const std::size_t calls = window.calls.size();
        const auto until = std::chrono::steady_clock::now() + 150ms;
        loop.RunUntil([&] { return std::chrono::steady_clock::now() >= until; }, 5ms);
        EXPECT_EQ(window.calls.size(), calls) << "the worker called the window while its box was open";
        EXPECT_TRUE(dialog->WorkerRunning());
        port.SetTimerHandler([this](int id) { dialog->OnTimer(id); });
    };
    UpdateAndWait();
    EXPECT_TRUE(boxSeen);
}

INSTANTIATE_TEST_SUITE_P(Boxes, WorkerWaitsForTheBoxTest,
                         ::testing::Values(BoxCase{"completion", "", L"Update complete, new version is FW V01.26"},
                                           BoxCase{"failure", "data#100 refuse always",
                                                   L"Device download data Error(1835)"}),
                         CaseName{});

} // namespace
} // namespace qx17::test
