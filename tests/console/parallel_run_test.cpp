// qx17-updater-cli updating many controllers side by side (--all, --station
// --parallel): the built program against simulated controllers that are on
// the bus together, each with its own faults, its flash written to a file of
// its own, and its JSON Lines, records and exit status read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/dialog/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"

namespace qx17::test {
namespace {

using Json = nlohmann::json;
using cli::CChild;
using cli::ExitStatus;

class ParallelRunTest : public cli::ConsoleProgramTest {
protected:
    ParallelRunTest() : ConsoleProgramTest("qx17-parallel") {}

    // Where unit k's flash is saved each time its download closes.
    std::filesystem::path Flash(int unit) const { return Path("flash-" + std::to_string(unit) + ".bin"); }
    std::string SaveLine() const { return "save " + Path("flash-%u.bin").string() + "\n"; }

    static std::vector<Json> Parsed(const std::vector<std::string>& lines)
    {
        std::vector<Json> objects;
        for (const std::string& line : lines) {
            Json object = Json::parse(line, nullptr, false);
            EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
            objects.push_back(std::move(object));
        }
        return objects;
    }

    static std::vector<Json> OfType(const std::vector<Json>& objects, const std::string& type)
    {
        std::vector<Json> found;
        for (const Json& object : objects) {
            if (object["type"] == type)
                found.push_back(object);
        }
        return found;
    }
};

// ---- One unit failing, the others unharmed ----------------------------------

struct FailingCase {
    const char* name;
    int unit;           // the unit that fails, from 1
    const char* fault;  // its fault, for ever
    const char* status; // how its record ends
};

void PrintTo(const FailingCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ParallelFailureTest : public ParallelRunTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(ParallelFailureTest, TheOthersCompleteAndEachHasItsOwnRecord)
{
    const FailingCase& c = GetParam();
    const std::string script = "units 4 together\n" + SaveLine() + "unit " + std::to_string(c.unit) + "\n" + c.fault +
                               " always\n";
    const std::filesystem::path record = Path("records.jsonl");
    auto child = Start(script, {"--all", "--yes", "--json", "--record", record.string()});
    EXPECT_EQ(ExitStatus(child->Wait()), 1);
    const std::vector<Json> objects = Parsed(child->OutputLines());

    // Every object of a unit says which unit it is; the run's result comes last.
    for (const Json& object : objects) {
        const std::string type = object["type"];
        if (type == "log" || type == "box" || type == "progress" || type == "connected" || type == "record") {
            EXPECT_TRUE(object["unit"].is_object()) << object.dump();
        }
    }
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back()["type"], "result");
    EXPECT_EQ(objects.back()["status"], "all-ended");
    EXPECT_EQ(objects.back()["exitStatus"], 1);
    const std::vector<Json> results = OfType(objects, "record");
    ASSERT_EQ(results.size(), 4U);
    std::map<std::string, Json> bySerial;
    for (const Json& result : results)
        bySerial[result["unit"]["serial"]] = result;
    ASSERT_EQ(bySerial.size(), 4U);

    const std::string image = ShippedImage();
    for (int unit = 1; unit <= 4; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        const std::string serial = "SIM000" + std::to_string(unit);
        const Json& result = bySerial[serial];
        EXPECT_EQ(result["serial"], serial);
        EXPECT_EQ(result["port"], "sim-" + std::to_string(unit));
        if (unit == c.unit) {
            EXPECT_EQ(result["status"], c.status);
            EXPECT_NE(result["exitStatus"], 0);
            EXPECT_TRUE(result["newVersion"].is_null());
        } else {
            EXPECT_EQ(result["status"], "completed");
            EXPECT_EQ(result["newVersion"], "01.26");
            EXPECT_TRUE(ReadFile(Flash(unit)) == image) << "its flash is not the image";
        }
    }
    const std::vector<Json> summary = OfType(objects, "summary");
    ASSERT_EQ(summary.size(), 1U);
    EXPECT_EQ(summary[0]["completed"], 3);
    EXPECT_EQ(summary[0]["failed"], 1);
    EXPECT_EQ(summary[0]["skipped"], 0);

    // One whole record per unit, each with its own controller and outcome.
    std::map<std::string, Json> records;
    for (const std::string& line : Lines(ReadFile(record))) {
        const Json parsed = Json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        EXPECT_EQ(parsed["type"], "record");
        records[parsed["serial"]] = parsed;
    }
    ASSERT_EQ(records.size(), 4U);
    for (const auto& [serial, entry] : records) {
        EXPECT_EQ(entry["status"], bySerial[serial]["status"]) << serial;
        EXPECT_EQ(entry["node"], bySerial[serial]["node"]) << serial;
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, ParallelFailureTest,
                         ::testing::Values(FailingCase{"start", 1, "start refuse", "not-in-upgrade-mode"},
                                           FailingCase{"erase", 2, "erase refuse", "update-failed"},
                                           FailingCase{"data", 3, "data#100 silent", "update-failed"},
                                           FailingCase{"version", 4, "version refuse", "update-failed"},
                                           FailingCase{"end", 1, "end refuse", "update-failed"},
                                           FailingCase{"unplugged", 2, "data#300 vanish", "update-failed"}),
                         CaseName{});

// ---- Signals ------------------------------------------------------------------

TEST_F(ParallelRunTest, ASignalLetsTheRunningUnitsCompleteAndStartsNoOther)
{
    // Two at once of four: the signal comes while the first two are in their
    // download, slowed down so that it surely does (and kept on the bus past
    // the late reply, which would otherwise outlast their 1 s before leaving).
    auto child = Start("units 4 together\n" + SaveLine() + "data#2000 late 1500\nleave 5000\n",
                       {"--all", "--yes", "--json", "--max-units", "2"});
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) {
        const Json object = Json::parse(line, nullptr, false);
        return object.value("type", "") == "progress" && object.value("position", 0) > 0;
    }));
    child->Signal(SIGINT);
    EXPECT_EQ(ExitStatus(child->Wait()), 1) << "two controllers were left out";
    const std::vector<Json> objects = Parsed(child->OutputLines());

    std::set<std::string> connected;
    for (const Json& object : OfType(objects, "connected"))
        connected.insert(object["serial"].get<std::string>());
    EXPECT_EQ(connected, (std::set<std::string>{"SIM0001", "SIM0002"}));
    const std::vector<Json> results = OfType(objects, "record");
    ASSERT_EQ(results.size(), 2U);
    for (const Json& result : results)
        EXPECT_EQ(result["status"], "completed") << result.dump();
    EXPECT_TRUE(ReadFile(Flash(1)) == ShippedImage());
    EXPECT_TRUE(ReadFile(Flash(2)) == ShippedImage());
    EXPECT_FALSE(std::filesystem::exists(Flash(3)));
    EXPECT_FALSE(std::filesystem::exists(Flash(4)));
    const std::vector<Json> summary = OfType(objects, "summary");
    ASSERT_EQ(summary.size(), 1U);
    EXPECT_EQ(summary[0]["completed"], 2);
    EXPECT_EQ(summary[0]["skipped"], 0);
    EXPECT_EQ(summary[0]["notStarted"], 2);
    EXPECT_EQ(summary[0]["ending"], "interrupted");
    EXPECT_NE(Err().find("no new one starts"), std::string::npos) << Err();
}

TEST_F(ParallelRunTest, ASignalDuringAParallelStationFinishesEveryRunningUnit)
{
    auto child = Start("units 3 together\n" + SaveLine() + "data#2000 late 1500\nleave 5000\n",
                       {"--station", "--parallel", "--json"});
    int started = 0;
    ASSERT_TRUE(child->ReadUntil([&started](const std::string& line) {
        const Json object = Json::parse(line, nullptr, false);
        if (object.value("type", "") == "connected")
            ++started;
        return started == 3;
    }));
    child->Signal(SIGINT);
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    const std::vector<Json> records = OfType(objects, "record");
    ASSERT_EQ(records.size(), 3U);
    for (const Json& record : records)
        EXPECT_EQ(record["status"], "completed") << record.dump();
    for (int unit = 1; unit <= 3; ++unit)
        EXPECT_TRUE(ReadFile(Flash(unit)) == ShippedImage()) << unit;
    EXPECT_EQ(objects.back()["type"], "result");
    EXPECT_EQ(objects.back()["status"], "station-ended");
}

// ---- What --all and a parallel station report --------------------------------

TEST_F(ParallelRunTest, AllUpdatesEveryControllerPresentOnce)
{
    auto child = Start("units 4 together\n", {"--all", "--yes", "--json"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> results = OfType(Parsed(child->OutputLines()), "record");
    ASSERT_EQ(results.size(), 4U);
    std::set<std::string> serials;
    for (const Json& result : results) {
        EXPECT_EQ(result["status"], "completed");
        EXPECT_EQ(result["unit"]["serial"], result["serial"]);
        serials.insert(result["serial"].get<std::string>());
    }
    EXPECT_EQ(serials.size(), 4U);
    EXPECT_EQ(Err(), "");
}

TEST_F(ParallelRunTest, ADeviceSelectionNarrowsTheUnits)
{
    auto child = Start("units 4 together\n" + SaveLine(), {"--all", "--yes", "--device", "sim-3"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    EXPECT_TRUE(ReadFile(Flash(3)) == ShippedImage());
    for (int other : {1, 2, 4})
        EXPECT_FALSE(std::filesystem::exists(Flash(other))) << other;
    // Plain lines, each with its unit's name in front, its box too.
    for (const std::string& line : child->OutputLines())
        EXPECT_EQ(line.rfind("[SIM0003] ", 0), 0U) << line;
    EXPECT_NE(Err().find("[SIM0003] QX17 Updater V1.26 (simulated): Update complete"), std::string::npos) << Err();
    EXPECT_NE(Err().find("1 units, 1 completed, 0 failed, 0 skipped, 0 not started"), std::string::npos) << Err();
}

TEST_F(ParallelRunTest, EachUnitGetsANumberOfItsOwnThatTheRecordFileGoesOnFrom)
{
    const std::filesystem::path record = Path("records.jsonl");
    std::set<unsigned> numbers;
    for (int run = 0; run < 2; ++run) {
        auto child = Start("units 2 together\n", {"--all", "--yes", "--json", "--record", record.string()});
        EXPECT_EQ(ExitStatus(child->Wait()), 0);
        for (const Json& result : OfType(Parsed(child->OutputLines()), "record"))
            numbers.insert(result["unit"]["number"].get<unsigned>());
    }
    EXPECT_EQ(numbers, (std::set<unsigned>{1, 2, 3, 4}));
    std::set<unsigned> recorded;
    for (const std::string& line : Lines(ReadFile(record)))
        recorded.insert(Json::parse(line)["unit"]["number"].get<unsigned>());
    EXPECT_EQ(recorded, numbers);
}

TEST_F(ParallelRunTest, AllWithoutAControllerSaysSo)
{
    auto child = Start("arrive 600000\n", {"--all", "--yes"});
    EXPECT_EQ(ExitStatus(child->Wait()), 3);
    EXPECT_NE(Err().find("no controller in its boot loader is present"), std::string::npos) << Err();
}

TEST_F(ParallelRunTest, AParallelStationTakesEachUnitOnceWhileItStaysPlugged)
{
    // They stay on the bus after their update; the station must leave them
    // alone until it has waited two seconds with nothing to do.
    auto child = Start("units 3 together\nleave 600000\n", {"--station", "--parallel", "--json", "--wait=2"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    EXPECT_EQ(OfType(objects, "connected").size(), 3U);
    const std::vector<Json> summary = OfType(objects, "summary");
    ASSERT_EQ(summary.size(), 1U);
    EXPECT_EQ(summary[0]["completed"], 3);
    EXPECT_EQ(summary[0]["ending"], "timed-out");
}

// ---- Combinations that mean nothing ------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const RefusedCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ParallelUsageTest : public ParallelRunTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ParallelUsageTest, ExitTwoWithOneLineAndNothingTouched)
{
    const RefusedCase& c = GetParam();
    auto child = Start("units 2 together\n" + SaveLine(), c.arguments);
    EXPECT_EQ(ExitStatus(child->Wait()), 2);
    EXPECT_EQ(Err(), "qx17-updater-cli: " + std::string(c.message) + " (see --help)\n");
    EXPECT_FALSE(std::filesystem::exists(Flash(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ParallelUsageTest,
    ::testing::Values(
        RefusedCase{"allWithoutYes", {"--all"}, "--all erases every controller present: it needs --yes"},
        RefusedCase{"allAndStation",
                    {"--all", "--yes", "--station"},
                    "--all goes with neither --station, --list, --wait nor --connect-only (--station --parallel "
                    "updates units side by side as they arrive)"},
        RefusedCase{"allConnectOnly",
                    {"--all", "--connect-only"},
                    "--all goes with neither --station, --list, --wait nor --connect-only (--station --parallel "
                    "updates units side by side as they arrive)"},
        RefusedCase{"parallelAlone", {"--parallel", "--yes"}, "--parallel goes with --station"},
        RefusedCase{"maxUnitsAlone", {"--yes", "--max-units", "2"}, "--max-units goes with --all or --station --parallel"},
        RefusedCase{"maxUnitsZero",
                    {"--all", "--yes", "--max-units=0"},
                    "--max-units 0: the number of units at once must be from 1 to 1000"}),
    CaseName{});

} // namespace
} // namespace qx17::test
