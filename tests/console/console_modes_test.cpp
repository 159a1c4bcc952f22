// Every mode of qx17-updater-cli (one controller, the station, --all, the
// parallel station) against every way a unit's run ends (completed, each
// phase failing, skipped, no controller, interrupted), as the built program
// runs them with --json and --log: each line taken by the program's JSON
// Schema (checked by Debian's python3-jsonschema), one "unit" object per unit
// wherever it stands, the result last, the summary's counts, the exit status,
// and a support log that names every unit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"

namespace qx17::test {
namespace {

using Json = nlohmann::json;

enum class Mode { One, Station, All, Parallel };
enum class Outcome { Completed, Start, Erase, Data, Version, End, Skipped, NoController, Interrupted };

const char* ModeName(Mode mode)
{
    constexpr const char* kNames[] = {"One", "Station", "All", "Parallel"};
    return kNames[static_cast<int>(mode)];
}

const char* OutcomeName(Outcome outcome)
{
    constexpr const char* kNames[] = {"Completed", "Start",   "Erase",        "Data",       "Version",
                                      "End",       "Skipped", "NoController", "Interrupted"};
    return kNames[static_cast<int>(outcome)];
}

// The failing exchange's word, where the outcome is one.
std::optional<std::string> FailingPhase(Outcome outcome)
{
    constexpr const char* kPhases[] = {nullptr, "start", "erase", "data", "version", "end", nullptr, nullptr, nullptr};
    const char* phase = kPhases[static_cast<int>(outcome)];
    return phase != nullptr ? std::optional<std::string>(phase) : std::nullopt;
}

// What one run is and what it must end with.
struct Expected {
    std::vector<std::string> arguments;
    std::string script;
    std::size_t units = 0;           // units that got a record (runs of several) or ran (one)
    std::string unitStatus;          // each such unit's status
    std::optional<Json> summary;     // counts, for runs of several
    std::string resultStatus;        // the last object's
    int exitStatus = 0;              // -1: ended by the signal
    bool signalWhenWaiting = false;  // a signal when the program waits
    bool signalWhenDownloading = false;
};

Json Counts(int completed, int failed, int skipped, int notStarted, const char* ending)
{
    return {{"units", completed + failed + skipped + notStarted}, {"completed", completed}, {"failed", failed},
            {"skipped", skipped}, {"notStarted", notStarted}, {"ending", ending}};
}

Expected Plan(Mode mode, Outcome outcome)
{
    const bool several = mode == Mode::All || mode == Mode::Parallel;
    const bool station = mode == Mode::Station || mode == Mode::Parallel;
    Expected e;
    switch (mode) {
    case Mode::One:
        e.arguments = {"--yes"};
        break;
    case Mode::Station:
        e.arguments = {"--station"};
        break;
    case Mode::All:
        e.arguments = {"--all", "--yes"};
        break;
    case Mode::Parallel:
        e.arguments = {"--station", "--parallel"};
        break;
    }
    // Two units where they run side by side; a station ends a second after its
    // last unit has gone.
    const std::size_t units = several ? 2 : 1;
    if (several)
        e.script = "units 2 together\n";
    if (station) {
        e.script += "leave 100\n";
        e.arguments.emplace_back("--wait=1");
    }
    const char* ending = station ? "timed-out" : "all-ended";
    const char* ended = station ? "station-ended" : "all-ended";

    switch (outcome) {
    case Outcome::Completed:
        e.units = units;
        e.unitStatus = "completed";
        e.summary = Counts(static_cast<int>(units), 0, 0, 0, ending);
        e.resultStatus = mode == Mode::One ? "completed" : ended;
        return e;
    case Outcome::Start:
    case Outcome::Erase:
    case Outcome::Data:
    case Outcome::Version:
    case Outcome::End: {
        e.script += *FailingPhase(outcome) + " refuse always\n";
        e.units = units;
        e.unitStatus = outcome == Outcome::Start ? "not-in-upgrade-mode" : "update-failed";
        e.summary = Counts(0, static_cast<int>(units), 0, 0, ending);
        e.resultStatus = mode == Mode::One ? e.unitStatus : ended;
        e.exitStatus = mode == Mode::One && outcome == Outcome::Start ? 4 : 1;
        return e;
    }
    case Outcome::Skipped:
        e.script += "current\n";
        e.arguments.emplace_back("--skip-current");
        e.units = units;
        e.unitStatus = "skipped";
        e.summary = Counts(0, 0, static_cast<int>(units), 0, ending);
        e.resultStatus = mode == Mode::One ? "skipped" : ended;
        return e;
    case Outcome::NoController:
        e.script += "arrive 600000\n";
        switch (mode) {
        case Mode::One:
            // "Connect" looks for itself and says it found none.
            e.units = 1;
            e.unitStatus = "no-device";
            e.resultStatus = "no-device";
            e.exitStatus = 3;
            break;
        case Mode::All:
            e.summary = Counts(0, 0, 0, 0, "no-device");
            e.resultStatus = "no-device";
            e.exitStatus = 3;
            break;
        case Mode::Station:
        case Mode::Parallel:
            e.summary = Counts(0, 0, 0, 0, "timed-out");
            e.resultStatus = "station-ended";
            break;
        }
        return e;
    case Outcome::Interrupted:
        if (mode == Mode::All) {
            // One at a time, slowed down: the signal lands in the first one's
            // download, which completes; the other is never started. (Kept on
            // the bus past the late reply, which would outlast their 1 s
            // before leaving.)
            e.script += "data#100 late 1500\nleave 5000\n";
            e.arguments.insert(e.arguments.end(), {"--max-units", "1"});
            e.signalWhenDownloading = true;
            e.units = 1;
            e.unitStatus = "completed";
            e.summary = Counts(1, 0, 0, 1, "interrupted");
            e.resultStatus = "all-ended";
            e.exitStatus = 1;
            return e;
        }
        e.script += "arrive 600000\n";
        e.signalWhenWaiting = true;
        if (mode == Mode::One) {
            // Waiting, a signal ends the program at once, as the signal would.
            e.arguments.emplace_back("--wait");
            e.resultStatus = "interrupted";
            e.exitStatus = -1;
        } else {
            e.summary = Counts(0, 0, 0, 0, "interrupted");
            e.resultStatus = "station-ended";
        }
        return e;
    }
    return e;
}

Expected PlanOf(Mode mode, Outcome outcome)
{
    Expected e = Plan(mode, outcome);
    // One controller is no run of several: it has no summary.
    if (mode == Mode::One)
        e.summary.reset();
    return e;
}

class ConsoleModesTest : public cli::ConsoleProgramTest,
                         public ::testing::WithParamInterface<std::tuple<Mode, Outcome>> {
protected:
    ConsoleModesTest() : ConsoleProgramTest("qx17-modes") {}
};

TEST_P(ConsoleModesTest, EndsAsItShouldAndSaysSoInTheSchema)
{
    const auto [mode, outcome] = GetParam();
    const Expected e = PlanOf(mode, outcome);
    std::vector<std::string> arguments = e.arguments;
    const std::filesystem::path log = Path("run.log");
    arguments.insert(arguments.end(), {"--json", "--log", log.string()});
    auto child = Start(e.script, arguments);
    if (e.signalWhenWaiting || e.signalWhenDownloading) {
        ASSERT_TRUE(child->ReadUntil([&e](const std::string& line) {
            const Json object = Json::parse(line, nullptr, false);
            return e.signalWhenWaiting ? object.value("type", "") == "waiting"
                                       : object.value("type", "") == "progress" && object.value("position", 0) > 0;
        }));
        // Ctrl-C, which the Windows program gets too when it runs under Wine.
        child->Signal(SIGINT);
    }
    const int raw = child->Wait();
    if (e.exitStatus == -1) {
        // Ended as the signal ends a program: by it, or (Windows, which has
        // none) with the status a shell gives such an end.
        EXPECT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) || cli::ExitStatus(raw) == 128 + SIGINT) << Err();
    } else {
        EXPECT_EQ(cli::ExitStatus(raw), e.exitStatus) << Err();
    }

    // Every line is what the schema says.
    const std::filesystem::path lines = Path("out.jsonl");
    {
        std::ofstream out(lines);
        for (const std::string& line : child->OutputLines())
            out << line << "\n";
    }
    const std::string check = "python3 " + (SourceDir() / "tests/console/check_json_lines.py").string() + " " +
                              (SourceDir() / "app/console/qx17-updater-cli.schema.json").string() + " " +
                              lines.string() + " > " + Path("check.txt").string() + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(Path("check.txt"));

    std::vector<Json> objects;
    for (const std::string& line : child->OutputLines())
        objects.push_back(Json::parse(line));
    ASSERT_FALSE(objects.empty());

    // The result is the last, and says how the run ended.
    const Json& result = objects.back();
    ASSERT_EQ(result["type"], "result") << result.dump();
    EXPECT_EQ(result["status"], e.resultStatus) << result.dump();
    EXPECT_EQ(result["exitStatus"], e.exitStatus == -1 ? 128 + SIGINT : e.exitStatus);
    EXPECT_EQ(std::count_if(objects.begin(), objects.end(), [](const Json& o) { return o["type"] == "result"; }), 1);

    // Each unit is one object wherever it stands: in its lines, its progress,
    // its record and (of one controller) the result.
    std::map<unsigned, Json> units;
    for (const Json& object : objects) {
        if (!object.contains("unit") || object["unit"].is_null())
            continue;
        const Json& unit = object["unit"];
        const auto [known, added] = units.emplace(unit["number"].get<unsigned>(), unit);
        EXPECT_EQ(known->second, unit) << object.dump();
    }
    EXPECT_EQ(units.size(), e.units) << Err();

    std::vector<Json> ended;
    for (const Json& object : objects) {
        if (object["type"] == "record")
            ended.push_back(object);
    }
    if (mode == Mode::One) {
        EXPECT_TRUE(ended.empty());
        if (e.units == 1)
            ended.push_back(result);
        else
            EXPECT_TRUE(result["unit"].is_null());
    } else {
        EXPECT_TRUE(result["unit"].is_null());
    }
    ASSERT_EQ(ended.size(), e.units);
    for (const Json& unit : ended) {
        EXPECT_EQ(unit["status"], e.unitStatus) << unit.dump();
        if (const auto phase = FailingPhase(outcome)) {
            EXPECT_EQ(unit["failure"]["phase"], *phase) << unit.dump();
        }
    }

    // The summary's counts, of runs of several units.
    std::vector<Json> summaries;
    for (const Json& object : objects) {
        if (object["type"] == "summary") {
            Json counts = object;
            counts.erase("schema");
            counts.erase("type");
            summaries.push_back(counts);
        }
    }
    if (e.summary) {
        ASSERT_EQ(summaries.size(), 1U);
        EXPECT_EQ(summaries[0], *e.summary);
        EXPECT_EQ(objects[objects.size() - 2]["type"], "summary");
    } else {
        EXPECT_TRUE(summaries.empty());
    }

    // The support log names each unit; where units run side by side, each of
    // their lines carries the unit's name after the time.
    const std::string text = ReadFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(Lines(text).front().find("qx17-updater-cli "), std::string::npos) << text;
    for (const Json& unit : ended) {
        const std::string serial = unit["unit"]["serial"].is_string() ? unit["unit"]["serial"].get<std::string>() : "";
        const std::string tag = mode == Mode::All || mode == Mode::Parallel ? "[" + serial + "] " : "";
        EXPECT_NE(text.find("  " + tag + "[outcome] " + e.unitStatus), std::string::npos) << tag << "\n" << text;
        if (!tag.empty()) {
            EXPECT_NE(text.find("  " + tag + "Simulated controller: no real device is used"), std::string::npos)
                << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleModesTest,
    ::testing::Combine(::testing::Values(Mode::One, Mode::Station, Mode::All, Mode::Parallel),
                       ::testing::Values(Outcome::Completed, Outcome::Start, Outcome::Erase, Outcome::Data,
                                         Outcome::Version, Outcome::End, Outcome::Skipped, Outcome::NoController,
                                         Outcome::Interrupted)),
    [](const ::testing::TestParamInfo<std::tuple<Mode, Outcome>>& tested) {
        return std::string(ModeName(std::get<0>(tested.param))) + OutcomeName(std::get<1>(tested.param));
    });

} // namespace
} // namespace qx17::test
