// The rule that the console program, the Qt window and the Win32 window all
// follow when asked to end: every state of the session against every kind of
// request, and the reason given where the end is put off.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "app/dialog/ending_rule.h"

namespace qx17 {
namespace {

struct EndingCase {
    SessionActivity activity;
    EndingRequest request;
    EndingAnswer answer;
    const char* reason = ""; // said where the end is put off
};

std::ostream& operator<<(std::ostream& out, const EndingCase& c)
{
    return out << "activity " << static_cast<int>(c.activity) << ", request " << static_cast<int>(c.request);
}

constexpr const char* kUpdateReason = "the update is in progress; the program will stop when it has ended";
constexpr const char* kUnitReason = "a unit is being updated; the station will stop when it has ended";

class EndingRuleTable : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingRuleTable, AnswersAsTheTableSays)
{
    const EndingCase& c = GetParam();
    const EndingDecision decision = DecideEnding(c.activity, c.request);
    EXPECT_EQ(decision.answer, c.answer);
    EXPECT_EQ(std::string(decision.reason), c.reason);
}

using enum SessionActivity;
using enum EndingRequest;
using enum EndingAnswer;

INSTANTIATE_TEST_SUITE_P(
    EveryStateAndRequest, EndingRuleTable,
    testing::Values(
        // Nothing has been written to the controller: every request is carried out.
        EndingCase{Idle, Interrupt, EndNow}, EndingCase{Idle, SessionEnd, EndNow},
        EndingCase{Idle, WindowClose, EndNow}, EndingCase{Connecting, Interrupt, EndNow},
        EndingCase{Connecting, SessionEnd, EndNow}, EndingCase{Connecting, WindowClose, EndNow},
        // A wait for a controller is given up.
        EndingCase{WaitingForDevice, Interrupt, StopWaiting}, EndingCase{WaitingForDevice, SessionEnd, StopWaiting},
        EndingCase{WaitingForDevice, WindowClose, EndNow},
        // An update is never cut off: a signal or the session's end waits for
        // it, the person at the window is refused.
        EndingCase{Updating, Interrupt, AfterUpdate, kUpdateReason},
        EndingCase{Updating, SessionEnd, AfterUpdate, kUpdateReason}, EndingCase{Updating, WindowClose, Refuse},
        EndingCase{UnitRunning, Interrupt, AfterUpdate, kUnitReason},
        EndingCase{UnitRunning, SessionEnd, AfterUpdate, kUnitReason}, EndingCase{UnitRunning, WindowClose, Refuse}));

TEST(EndingRule, TakesCtrlCAsTheUserAndEveryOtherSignalAsTheSessionsEnd)
{
    EXPECT_EQ(EndingRequestForSignal(SIGINT), Interrupt);
    EXPECT_EQ(EndingRequestForSignal(SIGTERM), SessionEnd);
}

} // namespace
} // namespace qx17
