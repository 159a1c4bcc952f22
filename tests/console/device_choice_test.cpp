// Which controller a run of qx17-updater-cli takes: --device by node, by port,
// by serial number and by a pattern, against four simulated controllers on the
// bus together and against one. A choice that names one takes that one; one
// that names several, or none, or nothing at all is refused, lists what a
// person can choose from, and no controller sees a single report. What each
// controller saw is read from the run's trace, which the program writes at
// the platform, beneath every part of the updater.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"
#include "trace/trace_format.h"

namespace qx17::test {
namespace {

using cli::ExitStatus;

constexpr const char* kFour = "units 4 together\n";
constexpr const char* kOne = "";

struct ChoiceCase {
    const char* name;
    const char* script;               // kFour or kOne
    std::optional<std::string> device; // none: no --device
    int exitStatus;
    const char* chosen;               // the node that "Connect" reaches; "" for none
    std::vector<std::string> listed;  // the serial numbers the refusal names
    const char* says = "";            // a part of standard error's first line
};

void PrintTo(const ChoiceCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class DeviceChoiceTest : public cli::ConsoleProgramTest, public ::testing::WithParamInterface<ChoiceCase> {
protected:
    DeviceChoiceTest() : ConsoleProgramTest("qx17-choice") {}

    // The reports written to each controller's node, from the trace.
    std::map<std::string, int> ReportsWritten() const
    {
        std::map<std::string, int> written;
        const std::filesystem::path path = Path("t.jsonl");
        if (!std::filesystem::exists(path))
            return written;
        const TraceRead read = ReadTrace(ReadFile(path));
        EXPECT_TRUE(read.ok) << read.error;
        for (const TraceTransfer& transfer : read.trace.transfers) {
            if (transfer.direction == TraceDirection::Write)
                ++written[read.trace.controllers.at(transfer.controller).path];
        }
        return written;
    }
};

TEST_P(DeviceChoiceTest, TakesTheOneItNamesAndTouchesNoOther)
{
    const ChoiceCase& c = GetParam();
    const bool chosen = *c.chosen != '\0';
    // A choice that is taken only greets its controller; one that is refused
    // is asked to erase, as the person who typed it asked.
    std::vector<std::string> arguments{chosen ? "--connect-only" : "--yes", "--trace", Path("t.jsonl").string()};
    if (c.device) {
        arguments.push_back("--device");
        arguments.push_back(*c.device);
    }
    auto child = Start(std::string(c.script) + "save " + Path("flash-%u.bin").string() + "\n", arguments);
    EXPECT_EQ(ExitStatus(child->Wait()), c.exitStatus);
    const std::string err = Err();

    const std::map<std::string, int> written = ReportsWritten();
    if (chosen) {
        // The start code, and nothing to any other.
        EXPECT_EQ(written, (std::map<std::string, int>{{c.chosen, 1}}));
        // Before anything could be erased, standard error names it.
        const std::string unit = std::to_string(std::stoi(std::string(c.chosen).substr(4)) + 1);
        EXPECT_NE(err.find("Controller: serial SIM000" + unit + ", port sim-" + unit + ", device " + c.chosen +
                           ", version 01.25 (this updater carries 01.26: newer)\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(std::find(child->OutputLines().begin(), child->OutputLines().end(), "Current version: v01.25"),
                  child->OutputLines().end());
    } else {
        EXPECT_TRUE(written.empty()) << written.size() << " controllers saw reports";
        // Standard output stays the dialog's log, and nothing of it ran.
        EXPECT_TRUE(child->OutputLines().empty()) << child->OutputLines().front();
    }
    for (int unit = 1; unit <= 4; ++unit)
        EXPECT_FALSE(std::filesystem::exists(Path("flash-" + std::to_string(unit) + ".bin"))) << unit;

    // The refusal lists what there is to choose from, each once.
    for (int unit = 1; unit <= 4; ++unit) {
        const std::string serial = "SIM000" + std::to_string(unit);
        const bool listed = std::find(c.listed.begin(), c.listed.end(), serial) != c.listed.end();
        EXPECT_EQ(err.find("  serial " + serial + "\n") != std::string::npos, listed) << serial << "\n" << err;
    }
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("boot loader (hold"), std::string::npos) << "advice for a missing controller:\n" << err;
}

const std::vector<std::string> kAllFour{"SIM0001", "SIM0002", "SIM0003", "SIM0004"};

INSTANTIATE_TEST_SUITE_P(
    Choices, DeviceChoiceTest,
    ::testing::Values(
        ChoiceCase{"fourByNode", kFour, "sim:2", 0, "sim:2", {}},
        ChoiceCase{"fourByPort", kFour, "sim-4", 0, "sim:3", {}},
        ChoiceCase{"fourByExactSerial", kFour, "serial:SIM0002", 0, "sim:1", {}},
        ChoiceCase{"fourByAPatternOfOne", kFour, "serial:SIM0003*", 0, "sim:2", {}},
        ChoiceCase{"fourByAPatternOfSeveral", kFour, "serial:SIM*", 7, "", kAllFour,
                   "--device serial:SIM* matches 4 controllers; pick one with --device"},
        ChoiceCase{"fourWithoutDevice", kFour, std::nullopt, 7, "", kAllFour,
                   "4 controllers are present; pick one with --device"},
        ChoiceCase{"fourByASerialOfNone", kFour, "serial:XYZ", 3, "", kAllFour,
                   "--device serial:XYZ matches none of the 4 controllers present"},
        ChoiceCase{"fourByAPatternOfNone", kFour, "serial:XYZ*", 3, "", kAllFour,
                   "--device serial:XYZ* matches none of the 4 controllers present"},
        ChoiceCase{"fourBySerialWithoutItsPrefix", kFour, "SIM0001", 3, "", kAllFour,
                   "a serial number goes after serial: (--device serial:SIM0001)"},
        ChoiceCase{"fourByAnEmptySerial", kFour, "serial:", 2, "", {},
                   "--device serial: needs a serial number after it"},
        ChoiceCase{"oneByNode", kOne, "sim:0", 0, "sim:0", {}},
        ChoiceCase{"oneByPort", kOne, "sim-1", 0, "sim:0", {}},
        ChoiceCase{"oneByExactSerial", kOne, "serial:SIM0001", 0, "sim:0", {}},
        ChoiceCase{"oneByAPattern", kOne, "serial:SIM*", 0, "sim:0", {}},
        ChoiceCase{"oneByAnotherUnitsSerial", kOne, "serial:SIM0002", 3, "", {"SIM0001"},
                   "--device serial:SIM0002 matches none of the one controller present"},
        ChoiceCase{"oneByAnEmptySerial", kOne, "serial:", 2, "", {},
                   "--device serial: needs a serial number after it"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// --list --versions greets each controller with the start code and nothing
// else; one that does not answer is listed all the same, its version unknown.
TEST_F(DeviceChoiceTest, ListedVersionsComeFromTheStartCodeAlone)
{
    auto child = Start(std::string(kFour) + "unit 3\nstart refuse always\n",
                       {"--list", "--versions", "--trace", Path("t.jsonl").string()});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    EXPECT_EQ(child->OutputLines(),
              (std::vector<std::string>{
                  "variant 0  1209:0001  sim:0  port sim-1  serial SIM0001  version 01.25",
                  "variant 0  1209:0001  sim:1  port sim-2  serial SIM0002  version 01.25",
                  "variant 0  1209:0001  sim:2  port sim-3  serial SIM0003  version unknown (it did not answer the "
                  "start code)",
                  "variant 0  1209:0001  sim:3  port sim-4  serial SIM0004  version 01.25"}));
    const TraceRead read = ReadTrace(ReadFile(Path("t.jsonl")));
    ASSERT_TRUE(read.ok) << read.error;
    for (const TraceTransfer& transfer : read.trace.transfers) {
        if (transfer.direction == TraceDirection::Write) {
            ASSERT_EQ(transfer.bytes.size(), 33U);
            EXPECT_EQ(transfer.bytes[3], 0xC4) << "not the start code, line " << transfer.line;
        }
    }
    // The refusing unit got its attempts, the others one greeting each.
    const std::map<std::string, int> written = ReportsWritten();
    EXPECT_EQ(written.at("sim:0"), 1);
    EXPECT_GE(written.at("sim:2"), 2);
    EXPECT_EQ(written.at("sim:3"), 1);
}

} // namespace
} // namespace qx17::test
