// qx17-updater-cli's production-line runs, as a person or a script runs them:
// the built program against the simulated controller, with signals sent to it
// at chosen moments, and its JSON Lines read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/console/json_lines.h"
#include "tests/dialog/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"

namespace qx17::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using cli::CChild;
using cli::ExecProgram;
using cli::ExitStatus;

class ConsoleRunTest : public cli::ConsoleProgramTest {
protected:
    ConsoleRunTest() : ConsoleProgramTest("qx17-cli-run") {}

    static std::vector<Json> Parsed(const std::vector<std::string>& lines)
    {
        std::vector<Json> objects;
        for (const std::string& line : lines) {
            Json object = Json::parse(line, nullptr, false);
            EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
            EXPECT_EQ(object.value("schema", 0), kJsonSchemaVersion) << line;
            objects.push_back(std::move(object));
        }
        return objects;
    }
};

// ---- JSON Lines ---------------------------------------------------------------

TEST_F(ConsoleRunTest, JsonRunPrintsOnlyObjectsAndEndsWithTheOutcome)
{
    auto child = Start("", {"--yes", "--json"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_FALSE(objects.empty());

    std::map<std::string, int> kinds;
    int lastPosition = -1;
    std::string lastPhase;
    std::vector<std::string> phases;
    for (const Json& object : objects) {
        ++kinds[object["type"].get<std::string>()];
        if (object["type"] == "progress") {
            const int position = object["position"].get<int>();
            const std::string phase = object["phase"].get<std::string>();
            EXPECT_GE(position, lastPosition) << "the bar only moves on";
            EXPECT_TRUE(position > lastPosition || phase != lastPhase) << "and only says something new";
            if (phase != lastPhase)
                phases.push_back(phase);
            lastPosition = position;
            lastPhase = phase;
        }
    }
    EXPECT_EQ(lastPosition, 1000);
    // Each step in its order, so that a dashboard can say "erasing".
    EXPECT_EQ(phases, (std::vector<std::string>{"start-up", "start", "check", "erase", "data", "version", "end", "restart"}));
    EXPECT_EQ(kinds["connected"], 1);
    EXPECT_EQ(kinds["box"], 1);
    EXPECT_EQ(kinds["result"], 1);
    EXPECT_GE(kinds["log"], 8);

    const Json& result = objects.back();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["status"], "completed");
    EXPECT_EQ(result["exitStatus"], 0);
    EXPECT_EQ(result["variant"], 0);
    EXPECT_EQ(result["node"], "sim:0");
    EXPECT_EQ(result["port"], "sim-1");
    EXPECT_EQ(result["serial"], "SIM0001");
    EXPECT_EQ(result["oldVersion"], "01.25");
    EXPECT_EQ(result["newVersion"], "01.26");
    EXPECT_GE(result["durationMs"].get<int>(), 3000); // the pause before the completion
    EXPECT_EQ(result["failedAttempts"], (Json{{"start", 0}, {"erase", 0}, {"data", 0}, {"version", 0}, {"end", 0}}));
    // The image's SHA-256, worked out here with another tool.
    const std::filesystem::path image = Path("image.bin");
    std::ofstream(image, std::ios::binary) << ShippedImage();
    const std::string command = "sha256sum " + image.string() + " > " + Path("sha.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(result["imageSha256"], ReadFile(Path("sha.txt")).substr(0, 64));
    // Standard error stays quiet: the box is an object too.
    EXPECT_EQ(Err(), "");
}

TEST_F(ConsoleRunTest, JsonCountsEachPhasesFailedAttempts)
{
    auto child = Start("start silent\nerase refuse x2\ndata#7 garbage\nend refuse\n", {"--yes", "--json"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const Json result = Parsed(child->OutputLines()).back();
    EXPECT_EQ(result["failedAttempts"], (Json{{"start", 1}, {"erase", 2}, {"data", 1}, {"version", 0}, {"end", 1}}));

    auto failing = Start("erase refuse always\n", {"--yes", "--json"});
    EXPECT_EQ(ExitStatus(failing->Wait()), 1);
    const Json failed = Parsed(failing->OutputLines()).back();
    EXPECT_EQ(failed["status"], "update-failed");
    EXPECT_EQ(failed["exitStatus"], 1);
    EXPECT_EQ(failed["oldVersion"], "01.25");
    EXPECT_TRUE(failed["newVersion"].is_null());
    EXPECT_EQ(failed["failedAttempts"]["erase"], 3);
}

// ---- Usage ------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const UsageCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleUsageTest : public ConsoleRunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ConsoleUsageTest, OneLineExitTwoAndTheSameAsJson)
{
    const UsageCase& c = GetParam();
    {
        auto child = Start("", c.arguments);
        EXPECT_EQ(ExitStatus(child->Wait()), 2);
        EXPECT_TRUE(child->OutputLines().empty());
        EXPECT_EQ(Err(), "qx17-updater-cli: " + std::string(c.message) + " (see --help)\n");
    }
    std::vector<std::string> withJson = c.arguments;
    withJson.emplace_back("--json");
    auto child = Start("", withJson);
    EXPECT_EQ(ExitStatus(child->Wait()), 2);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_EQ(objects.size(), 2U);
    EXPECT_EQ(objects[0]["type"], "error");
    EXPECT_EQ(objects[0]["kind"], "usage");
    EXPECT_EQ(objects[0]["message"], c.message);
    EXPECT_EQ(objects[1]["type"], "result");
    EXPECT_EQ(objects[1]["exitStatus"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConsoleUsageTest,
    ::testing::Values(
        UsageCase{"unknown", {"--yes", "--bogus"}, "unknown option '--bogus'"},
        UsageCase{"repeated", {"--yes", "--yes"}, "option '--yes' is given more than once"},
        UsageCase{"repeatedWithValues", {"--device", "a", "--device=b"}, "option '--device' is given more than once"},
        UsageCase{"flagWithValue", {"--yes=1"}, "option '--yes' takes no value"},
        UsageCase{"missingValue", {"--device"}, "option '--device' needs a value"},
        UsageCase{"badWait", {"--wait=ten"}, "--wait=ten: the time to wait must be whole seconds from 0 to 2678400"},
        UsageCase{"waitTooLong", {"--wait=99999999999"},
                  "--wait=99999999999: the time to wait must be whole seconds from 0 to 2678400"},
        UsageCase{"recordWithConnectOnly", {"--connect-only", "--record", "x.jsonl"},
                  "--record goes with an update, not with --list or --connect-only"},
        UsageCase{"listAndStation", {"--list", "--station"}, "--list goes with neither --station, --wait nor --connect-only"},
        UsageCase{"stationConnectOnly", {"--station", "--connect-only"}, "--station and --connect-only exclude each other"},
        UsageCase{"controlBytesShownSafely", {"--\x1b[2J"}, "unknown option '--?[2J'"},
        UsageCase{"singleDashWord", {"-y"}, "unknown option '-y'"},
        // The windows take it only first; a later one would be a switch that does nothing.
        UsageCase{"debugNotFirst", {"--yes", "-debug"}, "'-debug' is taken only as the first argument: qx17-updater-cli -debug ..."},
        UsageCase{"debugTwice", {"-debug", "-debug"}, "'-debug' is taken only as the first argument: qx17-updater-cli -debug ..."},
        UsageCase{"detachedWaitTime", {"--yes", "--wait", "1"}, "--wait takes its time attached: write --wait=1"},
        UsageCase{"strayWord", {"--list", "5"}, "unexpected argument '5'"}),
    CaseName{});

TEST_F(ConsoleRunTest, AskingForHelpTouchesNoController)
{
    for (const char* option : {"-h", "-?", "--help"}) {
        SCOPED_TRACE(option);
        auto child = Start("save " + Path("flash.bin").string() + "\n", {option});
        EXPECT_EQ(ExitStatus(child->Wait()), 0);
        ASSERT_FALSE(child->OutputLines().empty());
        EXPECT_EQ(child->OutputLines().front().rfind("Usage: qx17-updater-cli", 0), 0U);
        EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
    }
}

TEST_F(ConsoleRunTest, WithoutATerminalOnlyYesLetsItErase)
{
    auto child = Start("save " + Path("flash.bin").string() + "\n", {});
    EXPECT_EQ(ExitStatus(child->Wait()), 2);
    EXPECT_TRUE(child->OutputLines().empty()) << "the controller was greeted";
    EXPECT_EQ(Err(), "qx17-updater-cli: updating without a terminal needs --yes (nothing was touched)\n");
    EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));

    // Reading its version asks nothing.
    auto read = Start("", {"--connect-only"});
    EXPECT_EQ(ExitStatus(read->Wait()), 0);
}

// The program on a terminal of its own, answered as a person would.
class CTerminalChild {
public:
    CTerminalChild(const std::vector<std::string>& environment, const std::vector<std::string>& arguments)
    {
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ExecProgram(environment, arguments);
        }
    }
    ~CTerminalChild()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    CTerminalChild(const CTerminalChild&) = delete;
    CTerminalChild& operator=(const CTerminalChild&) = delete;

    // Reads what the terminal shows until `text` appears (within 30 s).
    bool WaitFor(const std::string& text)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (m_screen.find(text, m_seen) == std::string::npos) {
            if (Clock::now() > deadline || !ReadSome(100))
                return false;
        }
        m_seen = m_screen.find(text, m_seen) + text.size();
        return true;
    }
    void Type(const std::string& text) { (void)!::write(m_master, text.data(), text.size()); }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The raw status of waitpid once the program has ended within `limit`;
    // nullopt (the program killed) when it has not.
    std::optional<int> EndWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        int raw = 0;
        while (Clock::now() < deadline) {
            ReadSome(20);
            if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
                m_ended = true;
                return raw;
            }
        }
        return std::nullopt;
    }
    int Wait()
    {
        while (ReadSome(100)) {
        }
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        m_ended = true;
        return ExitStatus(raw);
    }
    const std::string& Screen() const { return m_screen; }

private:
    // False at the end of the output.
    bool ReadSome(int timeoutMs)
    {
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) == 0)
            return true;
        char buffer[4096];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_screen.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_ended = false;
    std::string m_screen;
    std::size_t m_seen = 0;
};

TEST_F(ConsoleRunTest, OnATerminalItAsksBeforeItErases)
{
    const std::string flash = Path("flash.bin").string();
    {
        CTerminalChild child(Simulated("save " + flash + "\n"), {});
        ASSERT_TRUE(child.WaitFor("Erase the controller (version 01.25) and write version 01.26? [y/N] "))
            << child.Screen();
        child.Type("\n");
        EXPECT_EQ(child.Wait(), 6);
        EXPECT_NE(child.Screen().find("the update was declined; nothing was erased"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(flash));
    }
    CTerminalChild child(Simulated("save " + flash + "\n"), {});
    ASSERT_TRUE(child.WaitFor("[y/N] ")) << child.Screen();
    child.Type("y\n");
    // The completion box waits for Enter on a terminal.
    ASSERT_TRUE(child.WaitFor("Press Enter")) << child.Screen();
    child.Type("\n");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFile(flash), ShippedImage());
}

// Outside an update a signal ends the program at once, at the question too:
// reading the answer must not hold what the program's end needs (before,
// the question's read held standard input's lock, which the end's flush of
// every stream waited for, and the program never ended).
// Ctrl-C from the terminal, SIGTERM from a service manager or a kill: each
// ends the program waiting at the question, with nothing erased. (The limit
// only tells "ends" from "waits for Enter for ever" on a loaded machine; the
// time it took is printed.)
class ConsoleQuestionSignalTest : public ConsoleRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleQuestionSignalTest, EndsTheProgramAtOnceWithNothingErased)
{
    const int signal = GetParam();
    const std::string flash = Path("flash.bin").string();
    CTerminalChild child(Simulated("save " + flash + "\n"), {});
    ASSERT_TRUE(child.WaitFor("[y/N] ")) << child.Screen();
    const auto sent = Clock::now();
    child.Signal(signal);
    const std::optional<int> raw = child.EndWithin(std::chrono::seconds(10));
    ASSERT_TRUE(raw.has_value()) << "the program did not end:\n" << child.Screen();
    std::printf("ended %lld ms after the signal\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count()));
    EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == signal) << *raw;
    EXPECT_FALSE(std::filesystem::exists(flash));
    EXPECT_EQ(child.Screen().find("erasing"), std::string::npos) << child.Screen();
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleQuestionSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& tested) { return tested.param == SIGINT ? "sigint" : "sigterm"; });

TEST_F(ConsoleRunTest, ABadSettingComesAsJsonToo)
{
    CChild child({"QX17_DEVICE=bogus"}, {"--yes", "--json"}, Path("stderr.txt"));
    EXPECT_EQ(ExitStatus(child.Wait()), 2);
    const std::vector<Json> objects = Parsed(child.OutputLines());
    ASSERT_EQ(objects.size(), 2U);
    EXPECT_EQ(objects[0]["kind"], "setting");
    EXPECT_NE(objects[0]["message"].get<std::string>().find("QX17_DEVICE='bogus'"), std::string::npos);
    EXPECT_EQ(objects[1]["status"], "setting-error");
    EXPECT_EQ(Err(), "");
}

// ---- Listing, waiting ---------------------------------------------------------

TEST_F(ConsoleRunTest, ListShowsThePresentControllerWithoutGreetingIt)
{
    auto child = Start("start refuse always\n", {"--list"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    EXPECT_EQ(child->OutputLines(), std::vector<std::string>{"variant 0  1209:0001  sim:0  port sim-1  serial SIM0001"});

    auto json = Start("variant 1\n", {"--list", "--json"});
    EXPECT_EQ(ExitStatus(json->Wait()), 0);
    const std::vector<Json> objects = Parsed(json->OutputLines());
    ASSERT_EQ(objects.size(), 2U);
    EXPECT_EQ(objects[0], (Json{{"schema", kJsonSchemaVersion}, {"type", "controller"}, {"variant", 1}, {"vendorId", "1209"},
                                {"productId", "0002"}, {"node", "sim:0"}, {"port", "sim-1"}, {"serial", "SIM0001"}}));
    EXPECT_EQ(objects[1]["status"], "listed");

    auto none = Start("arrive 60000\n", {"--list"});
    EXPECT_EQ(ExitStatus(none->Wait()), 3);
    EXPECT_TRUE(none->OutputLines().empty());

    auto elsewhere = Start("", {"--list", "--device", "sim-2"});
    EXPECT_EQ(ExitStatus(elsewhere->Wait()), 3);
}

TEST_F(ConsoleRunTest, ASerialNumberPicksTheController)
{
    const std::string flash = Path("flash.bin").string();
    auto named = Start("save " + flash + "\n", {"--yes", "--json", "--device", "serial:SIM0001"});
    EXPECT_EQ(ExitStatus(named->Wait()), 0);
    EXPECT_EQ(Parsed(named->OutputLines()).back()["serial"], "SIM0001");
    EXPECT_EQ(ReadFile(flash), ShippedImage());
    std::filesystem::remove(flash);

    auto prefix = Start("", {"--list", "--device=serial:SIM*"});
    EXPECT_EQ(ExitStatus(prefix->Wait()), 0);
    EXPECT_EQ(prefix->OutputLines(), std::vector<std::string>{"variant 0  1209:0001  sim:0  port sim-1  serial SIM0001"});

    // Another unit's serial number: nothing is found, nothing is touched.
    auto other = Start("save " + flash + "\n", {"--yes", "--device", "serial:SIM0002"});
    EXPECT_EQ(ExitStatus(other->Wait()), 3);
    EXPECT_FALSE(std::filesystem::exists(flash));
}

// ---- What a device says -------------------------------------------------------

// Serial numbers a device could give to pass for another or to take over the
// terminal, as the fault script writes them, each with a word of what it is.
struct HostileSerial {
    const char* what;
    std::string script; // between the quotes of "serial <k> ..."
};

const std::vector<HostileSerial>& HostileSerials()
{
    static const std::vector<HostileSerial> serials{
        {"quotes", R"(q\"uo'te)"},
        {"the four characters \x0A", R"(A\\x0A)"},
        {"a line feed", R"(A\x0A)"},
        {"a title and a clear screen", R"(\x1B]0;owned\x07\x1B[2J)"},
        {"a right-to-left override and a zero-width space", R"(\xE2\x80\xAE1000MIS\xE2\x80\x8B)"},
        {"invalid UTF-8", R"(\xFF\xFE)"},
        {"two replacement characters", R"(\xEF\xBF\xBD\xEF\xBF\xBD)"},
        {"4 KiB of C1 control sequence introducers", [] {
             std::string text;
             for (int i = 0; i < 2048; ++i)
                 text += R"(\xC2\x9B)";
             return text;
         }()},
    };
    return serials;
}

std::string HostileScript()
{
    std::string script = "units " + std::to_string(HostileSerials().size()) + " together\n";
    for (std::size_t unit = 0; unit < HostileSerials().size(); ++unit)
        script += "serial " + std::to_string(unit + 1) + " \"" + HostileSerials()[unit].script + "\"\n";
    return script;
}

// The raw bytes of the serials above that a terminal would obey or that
// would make one text look like another; none may reach what a person reads.
::testing::AssertionResult NothingRaw(const std::string& text)
{
    for (const std::string raw : {"\x1b]", "\x07", "\xe2\x80\xae", "\xe2\x80\x8b", "\xff", "\xfe", "\xc2\x9b", "A\n"}) {
        if (const std::size_t at = text.find(raw); at != std::string::npos)
            return ::testing::AssertionFailure() << "raw bytes at " << at << ": " << Json(text.substr(at, 40)).dump();
    }
    return ::testing::AssertionSuccess();
}

// Each serial through every form: the listing, the JSON and what --device
// takes back of it, the board of --all on a terminal, its records and its
// support log.
TEST_F(ConsoleRunTest, HostileSerialNumbersAreShownHarmlessDistinctAndPickTheirUnit)
{
    const std::size_t units = HostileSerials().size();
    auto list = Start(HostileScript(), {"--list"});
    ASSERT_EQ(ExitStatus(list->Wait()), 0) << Err();
    ASSERT_EQ(list->OutputLines().size(), units);
    std::set<std::string> listed;
    for (const std::string& line : list->OutputLines()) {
        EXPECT_TRUE(NothingRaw(line));
        listed.insert(line.substr(line.find("  serial ")));
    }
    EXPECT_EQ(listed.size(), units);

    auto json = Start(HostileScript(), {"--list", "--json"});
    ASSERT_EQ(ExitStatus(json->Wait()), 0) << Err();
    std::vector<std::string> serials;
    std::map<std::string, std::string> nodes; // serial -> node
    for (const Json& object : Parsed(json->OutputLines())) {
        if (object["type"] != "controller")
            continue;
        serials.push_back(object["serial"].get<std::string>());
        nodes[serials.back()] = object["node"].get<std::string>();
        EXPECT_TRUE(NothingRaw(serials.back()));
    }
    ASSERT_EQ(serials.size(), units);
    EXPECT_EQ(nodes.size(), units) << "two serial numbers read the same";
    EXPECT_EQ(nodes["A\\x5Cx0A"], "sim:1");
    EXPECT_EQ(nodes["A\\x0A"], "sim:2");
    EXPECT_EQ(nodes["\xef\xbf\xbd\xef\xbf\xbd"], "sim:6");
    EXPECT_EQ(nodes["\\xFF\\xFE"], "sim:5");
    for (const std::string& serial : serials) {
        SCOPED_TRACE(HostileSerials()[std::stoul(nodes[serial].substr(4))].what);
        auto picked = Start(HostileScript(), {"--list", "--json", "--device", "serial:" + serial});
        ASSERT_EQ(ExitStatus(picked->Wait()), 0) << Err();
        const std::vector<Json> objects = Parsed(picked->OutputLines());
        ASSERT_EQ(objects.size(), 2U);
        EXPECT_EQ(objects[0]["node"], nodes[serial]);
        EXPECT_EQ(objects[0]["serial"], serial);
    }

    // Every unit at once, on a terminal, with its records and its log.
    const std::filesystem::path record = Path("record.jsonl");
    const std::filesystem::path log = Path("run.log");
    CTerminalChild board(Simulated(HostileScript()),
                         {"--yes", "--all", "--record", record.string(), "--log", log.string()});
    EXPECT_EQ(board.Wait(), 0) << board.Screen();
    EXPECT_TRUE(NothingRaw(board.Screen()));
    EXPECT_NE(board.Screen().find("[A\\x5Cx0A] "), std::string::npos) << board.Screen();
    std::set<std::string> recorded;
    for (const std::string& line : Lines(ReadFile(record))) {
        const Json object = Json::parse(line);
        recorded.insert(object["serial"].get<std::string>());
        EXPECT_EQ(object["unit"]["serial"], object["serial"]);
        EXPECT_EQ(object["status"], "completed");
    }
    EXPECT_EQ(recorded, std::set<std::string>(serials.begin(), serials.end()));
    const std::string logged = ReadFile(log);
    EXPECT_TRUE(NothingRaw(logged));
    for (const std::string& serial : serials)
        EXPECT_NE(logged.find(", serial " + serial), std::string::npos) << serial;

    // A selection that names none is said as what it names, typed in the
    // shown form or raw alike, and escaped once in the log as on the terminal.
    const std::filesystem::path noneLog = Path("none.log");
    auto none = Start(HostileScript(), {"--list", "--device", "serial:\\x41\xe2\x80\xae\\q", "--log", noneLog.string()});
    EXPECT_EQ(ExitStatus(none->Wait()), 3);
    const std::string said = "--device serial:A\\xE2\\x80\\xAE\\q matches none of the 8 controllers present";
    EXPECT_NE(Err().find(said), std::string::npos) << Err();
    EXPECT_NE(ReadFile(noneLog).find(said), std::string::npos) << ReadFile(noneLog);
}

TEST_F(ConsoleRunTest, WaitGoesOnWhenTheControllerArrivesAndGivesUpAtItsLimit)
{
    const auto started = Clock::now();
    auto child = Start("arrive 1500\n", {"--yes", "--json", "--wait=20"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    EXPECT_GE(Clock::now() - started, milliseconds(1500));
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_GE(objects.size(), 2U);
    const auto waiting = std::find_if(objects.begin(), objects.end(), [](const Json& o) { return o["type"] == "waiting"; });
    ASSERT_NE(waiting, objects.end());
    EXPECT_EQ((*waiting)["seconds"], 20);
    EXPECT_EQ(objects.back()["status"], "completed");

    const auto again = Clock::now();
    auto late = Start("arrive 60000\n", {"--yes", "--wait=1"});
    EXPECT_EQ(ExitStatus(late->Wait()), 3);
    EXPECT_LT(Clock::now() - again, milliseconds(5000));
    EXPECT_EQ(Err(), "qx17-updater-cli: no controller arrived within 1 s\n");
    // Not waiting at all: the controller is not there yet.
    auto noWait = Start("arrive 60000\n", {"--yes"});
    EXPECT_EQ(ExitStatus(noWait->Wait()), 3);
}

TEST_F(ConsoleRunTest, ASignalWhileWaitingEndsTheProgramAtOnce)
{
    auto child = Start("arrive 60000\n", {"--yes", "--json", "--wait"});
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) { return line.find("\"waiting\"") != std::string::npos; }));
    const auto sent = Clock::now();
    child->Signal(SIGTERM);
    const int raw = child->Wait();
    EXPECT_LT(Clock::now() - sent, milliseconds(2000));
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), SIGTERM);
    const Json last = Json::parse(child->OutputLines().back());
    EXPECT_EQ(last["status"], "interrupted");
    EXPECT_EQ(last["exitStatus"], 128 + SIGTERM);
}

// ---- A signal during an update --------------------------------------------------

struct SignalCase {
    const char* name;
    int report;   // the data report whose reply is held back while the signal comes
    int position; // the bar's position seen just before that report is sent
    int signal;
};

void PrintTo(const SignalCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleSignalTest : public ConsoleRunTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ConsoleSignalTest, TheUpdateGoesOnToItsEndAndSetsTheExitStatus)
{
    const SignalCase& c = GetParam();
    const std::filesystem::path flash = Path("flash.bin");
    // The reply to the chosen report comes 1.5 s late: the signal lands while
    // the worker waits for it. A second signal follows and changes nothing.
    auto child = Start("save " + flash.string() + "\ndata#" + std::to_string(c.report) + " late 1500\n",
                       {"--yes", "--json"});
    const std::string seen = "\"position\":" + std::to_string(c.position) + ",";
    ASSERT_TRUE(child->ReadUntil([&](const std::string& line) {
        return c.position == 0 ? line.find("\"connected\"") != std::string::npos : line.find(seen) != std::string::npos;
    }));
    std::this_thread::sleep_for(milliseconds(300));
    child->Signal(c.signal);
    std::this_thread::sleep_for(milliseconds(100));
    child->Signal(SIGINT);

    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back()["status"], "completed");
    EXPECT_EQ(objects.back()["newVersion"], "01.26");
    EXPECT_EQ(ReadFile(flash), ShippedImage());
    // One line says so, however many signals came.
    EXPECT_EQ(Err(), "qx17-updater-cli: " + std::string(c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGHUP ? "SIGHUP" : "SIGINT") +
                         ": the update is in progress; the program will stop when it has ended\n");
}

INSTANTIATE_TEST_SUITE_P(Reports, ConsoleSignalTest,
                         ::testing::Values(SignalCase{"firstDataReport", 1, 0, SIGINT},
                                           SignalCase{"middleDataReport", 4096, 499, SIGTERM},
                                           SignalCase{"lastDataReport", 8192, 999, SIGHUP}),
                         CaseName{});

TEST_F(ConsoleRunTest, ASignalDuringAFailingUpdateExitsWithTheFailure)
{
    auto child = Start("data#100 late 1500\ndata#101 refuse always\n", {"--yes", "--json"});
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) { return line.find("\"connected\"") != std::string::npos; }));
    std::this_thread::sleep_for(milliseconds(300));
    child->Signal(SIGINT);
    EXPECT_EQ(ExitStatus(child->Wait()), 1);
    EXPECT_EQ(Parsed(child->OutputLines()).back()["status"], "update-failed");
}

// ---- An output that goes away ----------------------------------------------------

// Where standard output goes: a reader started with `sh -c`, or no reader.
enum class OutputKind { Reader, Closed, Full };

struct GoneCase {
    const char* name;
    std::vector<std::string> arguments;
    OutputKind output;
    std::string reader;     // with Reader: the command that reads standard output
    std::string interrupt;  // with Reader: Ctrl-C to the whole group once the reader's output holds this
    bool resultOnStderr;    // with --json: the result had nowhere else to go
};

void PrintTo(const GoneCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleOutputGoneTest : public ConsoleRunTest, public ::testing::WithParamInterface<GoneCase> {};

// However the output goes away, the update runs to its end, the controller
// holds the image, and the exit status is the update's.
TEST_P(ConsoleOutputGoneTest, NeverCostsTheUpdate)
{
    const GoneCase& c = GetParam();
    const std::filesystem::path flash = Path("flash.bin");
    // A reply held back for 1.5 s early in the download: Ctrl-C, sent just
    // after the update began, lands while it runs.
    const std::vector<std::string> environment = Simulated("save " + flash.string() + "\ndata#100 late 1500\n");
    const std::filesystem::path readerOut = Path("reader.txt");
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);

    const pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        const int err = ::open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        if (c.output == OutputKind::Reader)
            ::dup2(ends[1], STDOUT_FILENO);
        else if (c.output == OutputKind::Full)
            ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        else
            ::close(STDOUT_FILENO);
        ExecProgram(environment, c.arguments);
    }
    ::setpgid(program, program);
    pid_t reader = -1;
    if (c.output == OutputKind::Reader) {
        reader = ::fork();
        if (reader == 0) {
            ::setpgid(0, program);
            ::dup2(ends[0], STDIN_FILENO);
            ::dup2(::open(readerOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
            ::execl("/bin/sh", "sh", "-c", c.reader.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(reader, program);
    }
    ::close(ends[0]);
    ::close(ends[1]);

    if (!c.interrupt.empty()) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (ReadFile(readerOut).find(c.interrupt) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(20));
        std::this_thread::sleep_for(milliseconds(300));
        // As a terminal's Ctrl-C: to every process of the pipeline.
        ::kill(-program, SIGINT);
    }
    int raw = 0;
    ::waitpid(program, &raw, 0);
    if (reader > 0)
        ::waitpid(reader, nullptr, 0);

    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0) << "\n" << Err();
    EXPECT_EQ(WEXITSTATUS(raw), 0) << Err();
    EXPECT_EQ(ReadFile(flash), ShippedImage());
    const std::string err = Err();
    if (c.resultOnStderr) {
        const std::vector<std::string> lines = Lines(err);
        const auto result = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("\"type\":\"result\"") != std::string::npos;
        });
        ASSERT_NE(result, lines.end()) << err;
        EXPECT_EQ(Json::parse(*result)["status"], "completed");
    }
    if (std::find(c.arguments.begin(), c.arguments.end(), "--json") == c.arguments.end()) {
        EXPECT_NE(err.find("Update complete, new version is FW"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConsoleOutputGoneTest,
    ::testing::Values(
        GoneCase{"readerLeavesAtOnce", {"--yes", "--json"}, OutputKind::Reader, "head -c 1", "", true},
        // The first progress object ends at about 1265 bytes.
        GoneCase{"readerLeavesDuringTheDownload", {"--yes", "--json"}, OutputKind::Reader, "head -c 1300", "", true},
        GoneCase{"readerLeavesAfterTheCurrentVersion", {"--yes"}, OutputKind::Reader, "sed '/Current version/q'", "",
                 false},
        // It leaves at the bar's end, seconds before the box: a reader that
        // leaves at the box itself may still have the pipe open when the
        // result is written, and no program can tell.
        GoneCase{"readerLeavesBeforeTheBox", {"--yes", "--json"}, OutputKind::Reader,
                 "sed '/\"position\":1000/q'", "", true},
        GoneCase{"teeAndCtrlC", {"--yes", "--json"}, OutputKind::Reader, "tee", "\"position\":", true},
        GoneCase{"teeAndCtrlCAsText", {"--yes"}, OutputKind::Reader, "tee", "Current version", false},
        // Opened on /dev/null: nothing fails, nothing has to move.
        GoneCase{"outputClosed", {"--yes", "--json"}, OutputKind::Closed, "", "", false},
        GoneCase{"outputFull", {"--yes", "--json"}, OutputKind::Full, "", "", true}),
    CaseName{});

// ---- Failures explained, progress in a log, what the program carries --------

struct ExplainedFailure {
    const char* name;
    const char* script;
    const char* phase;
    int code;
    const char* reason; // a part of the reason's words
    const char* advice; // a part of the advice's words
};

void PrintTo(const ExplainedFailure& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleExplainedFailureTest : public ConsoleRunTest,
                                    public ::testing::WithParamInterface<ExplainedFailure> {};

// The log keeps the dialog's lines; a line on standard error and the result's
// failure object say where, why and what to do, in the same words.
TEST_P(ConsoleExplainedFailureTest, SaysWhereWhyAndWhatToDo)
{
    const ExplainedFailure& c = GetParam();
    {
        auto child = Start(c.script, {"--yes"});
        EXPECT_EQ(ExitStatus(child->Wait()), c.code == 408 ? 4 : 1);
        const std::vector<std::string> err = Lines(Err());
        ASSERT_FALSE(err.empty());
        const std::string& last = err.back();
        EXPECT_EQ(last.rfind("qx17-updater-cli: ", 0), 0U) << last;
        EXPECT_NE(last.find("(" + std::to_string(c.code) + ")"), std::string::npos) << last;
        EXPECT_NE(last.find(c.reason), std::string::npos) << last;
        EXPECT_NE(last.find(c.advice), std::string::npos) << last;
        for (const std::string& line : child->OutputLines())
            EXPECT_EQ(line.find(c.reason), std::string::npos) << "standard output is the dialog's log: " << line;
    }
    auto child = Start(c.script, {"--yes", "--json"});
    child->Wait();
    const Json result = Parsed(child->OutputLines()).back();
    ASSERT_EQ(result["type"], "result");
    const Json& failure = result["failure"];
    ASSERT_TRUE(failure.is_object()) << result.dump();
    EXPECT_EQ(failure["phase"], c.phase);
    EXPECT_EQ(failure["code"], c.code);
    EXPECT_NE(failure["reason"].get<std::string>().find(c.reason), std::string::npos);
    EXPECT_NE(failure["advice"].get<std::string>().find(c.advice), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ConsoleExplainedFailureTest,
    ::testing::Values(
        ExplainedFailure{"notInUpgradeMode", "start refuse always", "start", 408, "refused", "may be faulty"},
        ExplainedFailure{"eraseRefused", "erase refuse always", "erase", 1694, "refused", "boot loader"},
        // any#1 is the greeting, any#2 the erase code, so any#100 is data#98.
        ExplainedFailure{"leavesTheBus", "any#100 vanish", "data", 1835, "left the bus", "plug the controller in again"},
        ExplainedFailure{"versionGarbage", "version garbage always", "version", 1954, "made no sense",
                         "may be faulty"}),
    CaseName{});

// A log that is no terminal gets a line per step and per tenth of the
// download, in order, on standard error; --quiet drops them.
TEST_F(ConsoleRunTest, ALogThatIsNoTerminalGetsTheStepsAndEveryTenth)
{
    auto child = Start("", {"--yes"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    std::vector<std::string> steps;
    for (const std::string& line : Lines(Err())) {
        if (line.size() > 6 && line[2] == ':' && line[5] == ' ')
            steps.push_back(line.substr(6));
    }
    std::vector<std::string> expected{"greeting the controller", "erasing the flash", "writing the data"};
    for (int tenth = 1; tenth <= 10; ++tenth)
        expected.push_back("writing the data: " + std::to_string(tenth * 10) + "%");
    expected.insert(expected.end(),
                    {"reading back the version", "closing the update", "waiting for the controller to restart"});
    EXPECT_EQ(steps, expected) << Err();
    for (const std::string& line : child->OutputLines())
        EXPECT_EQ(line.find("writing the data"), std::string::npos) << line;

    auto quiet = Start("", {"--yes", "--quiet"});
    EXPECT_EQ(ExitStatus(quiet->Wait()), 0);
    EXPECT_EQ(Err().find("writing the data"), std::string::npos) << Err();
}

// Two station runs appending to one file: the units go on counting, each
// record names the program, the firmware, the machine, its run and its times.
TEST_F(ConsoleRunTest, RecordsOfTwoRunsInOneFileGoOnCountingAndSayWhoAndWhen)
{
    const std::filesystem::path record = Path("units.jsonl");
    for (int run = 0; run < 2; ++run) {
        auto child = Start("units 1\nleave 100\n", {"--station", "--record", record.string(), "--wait=1"});
        EXPECT_EQ(ExitStatus(child->Wait()), 0) << Err();
    }
    const std::vector<Json> records = Parsed(Lines(ReadFile(record)));
    ASSERT_EQ(records.size(), 2U);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r["unit"]["number"], i + 1);
        EXPECT_EQ(r["status"], "completed");
        EXPECT_EQ(r["program"], QX17_VERSION_TEXT);
        EXPECT_EQ(r["firmwareVersion"], "01.26");
        EXPECT_EQ(r["oldVersion"], "01.25");
        EXPECT_EQ(r["newVersion"], "01.26");
        EXPECT_EQ(r["runId"].get<std::string>().size(), 32U);
        EXPECT_TRUE(r["host"].is_string());
        EXPECT_TRUE(r["failure"].is_null());
        EXPECT_LE(r["startedAt"].get<std::string>(), r["endedAt"].get<std::string>());
    }
    EXPECT_NE(records[0]["runId"], records[1]["runId"]);
}

// A log to send: every line stamped with its time, the run's header, the
// controller's identity and the outcome with its reason.
TEST_F(ConsoleRunTest, ALogFileHoldsTheWholeRunWithTimesIdentityAndOutcome)
{
    const std::filesystem::path log = Path("run.log");
    auto child = Start("any#100 vanish", {"--yes", "--log", log.string()});
    EXPECT_EQ(ExitStatus(child->Wait()), 1);
    const std::vector<std::string> lines = Lines(ReadFile(log));
    ASSERT_GE(lines.size(), 4U);
    for (const std::string& line : lines) {
        // 2026-12-17T06:09:25.990Z, then two spaces.
        ASSERT_GE(line.size(), 26U) << line;
        EXPECT_EQ(line[10], 'T') << line;
        EXPECT_EQ(line.substr(23, 3), "Z  ") << line;
    }
    EXPECT_NE(lines[0].find("qx17-updater-cli " QX17_VERSION_TEXT ", run "), std::string::npos) << lines[0];
    const std::string text = ReadFile(log);
    for (const char* part : {"Simulated controller: no real device is used", "Current version: v01.25",
                             "[connected] variant 0, sim:0", "Device download data Error(1835)",
                             "[outcome] update-failed (exit 1), node sim:0, port sim-1, serial SIM0001",
                             "[failure] the update failed while writing the data (1835): the controller left the bus"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // The log's own lines on standard output are the dialog's, unstamped.
    ASSERT_FALSE(child->OutputLines().empty());
    EXPECT_EQ(child->OutputLines().front(), "Simulated controller: no real device is used");
}

// What the program carries, with no controller and no platform at all.
TEST_F(ConsoleRunTest, InfoSaysWhatTheProgramCarriesWithoutAController)
{
    auto child = std::make_unique<CChild>(std::vector<std::string>{"QX17_DEVICE=nonsense"},
                                          std::vector<std::string>{"--info", "--json"}, Path("stderr.txt"));
    EXPECT_EQ(ExitStatus(child->Wait()), 0) << Err();
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_EQ(objects.size(), 2U);
    ASSERT_EQ(objects[0]["type"], "info");
    const Json& variants = objects[0]["variants"];
    ASSERT_EQ(variants.size(), 2U);
    for (std::size_t variant = 0; variant < 2; ++variant) {
        const std::filesystem::path image = ShippedImagePath(static_cast<DeviceVariant>(variant));
        const std::string command = "sha256sum " + image.string() + " > " + Path("sha.txt").string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(variants[variant]["imageSha256"], ReadFile(Path("sha.txt")).substr(0, 64));
        EXPECT_EQ(variants[variant]["imageVersion"], "01.26");
        EXPECT_EQ(variants[variant]["imageVerified"], true);
    }
    EXPECT_EQ(objects[1]["status"], "info");
}

// ---- The station --------------------------------------------------------------

TEST_F(ConsoleRunTest, StationUpdatesEachUnitOnceRecordsItAndGoesOnAfterAFailure)
{
    const std::filesystem::path record = Path("units.jsonl");
    std::ofstream(record) << "{\"kept\":true}\n"; // appended to, never replaced
    auto child = Start("arrive 300\nunits 3\nleave 200\nnext 300\nunit 2\nerase refuse always\n",
                       {"--station", "--record", record.string(), "--wait=4"});
    EXPECT_EQ(ExitStatus(child->Wait()), 1);

    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "{\"kept\":true}");
    const std::vector<Json> units = Parsed({lines.begin() + 1, lines.end()});
    const char* statuses[] = {"completed", "update-failed", "completed"};
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i]["type"], "record");
        EXPECT_EQ(units[i]["unit"]["number"], i + 1);
        EXPECT_EQ(units[i]["status"], statuses[i]);
        EXPECT_EQ(units[i]["serial"], "SIM000" + std::to_string(i + 1));
        EXPECT_EQ(units[i]["port"], "sim-1");
        EXPECT_EQ(units[i]["oldVersion"], "01.25");
        EXPECT_TRUE(units[i]["time"].is_string());
    }
    EXPECT_EQ(units[0]["newVersion"], "01.26");
    EXPECT_EQ(units[1]["failedAttempts"]["erase"], 3);
    EXPECT_NE(Err().find("Station ended (timed-out): 3 units, 2 completed, 1 failed, 0 skipped, 0 not started\n"),
              std::string::npos)
        << Err();
    // Every unit's line on standard output too.
    int unitLines = 0;
    for (const std::string& line : child->OutputLines())
        unitLines += line.rfind("Unit ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(unitLines, 3);
}

TEST_F(ConsoleRunTest, AStationStopsWhenItCanNotKeepItsRecord)
{
    // A record that can't be opened stops the station before any unit.
    auto directory = Start("", {"--station", "--record", Path("").string()});
    EXPECT_EQ(ExitStatus(directory->Wait()), 2);
    EXPECT_NE(Err().find("can't open the record file"), std::string::npos) << Err();

    // Nor is a device: no unit is updated.
    auto device = Start("save " + Path("flash.bin").string() + "\n", {"--station", "--record", "/dev/full"});
    EXPECT_EQ(ExitStatus(device->Wait()), 2);
    EXPECT_NE(Err().find("can't open the record file '/dev/full': it is not a regular file"), std::string::npos)
        << Err();
    EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
}

// A record file on a file system that fills up: the record that does not fit
// is taken back whole and the station stops; once room is made, the next run
// appends its records after the last whole line. The file system is a small
// tmpfs of a mount namespace of the test's own.
TEST_F(ConsoleRunTest, ARecordThatDoesNotFitIsTakenBackAndTheNextRunAppendsWholeLines)
{
    const std::filesystem::path disk = Path("disk");
    std::filesystem::create_directory(disk);
    const std::string padding(3880, 'x');
    const std::string script = Path("script.txt").string();
    std::ofstream(script) << "units 1\nleave 100\n";
    std::ofstream(Path("fill.sh")) << "set -u\n"
                                      "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\n"
                                      "printf '{\"pad\":\"" << padding << "\"}\\n' > \"$1/units.jsonl\"\n"
                                      "dd if=/dev/zero of=\"$1/filler\" bs=1024 count=64 2>/dev/null\n"
                                      "\"$2\" --station --record \"$1/units.jsonl\" --wait=1 >/dev/null 2>>\"$3\"\n"
                                      "echo \"first $?\" >&2\n"
                                      "wc -c < \"$1/units.jsonl\" >&2\n"
                                      "rm \"$1/filler\"\n"
                                      "\"$2\" --station --record \"$1/units.jsonl\" --wait=1 >/dev/null 2>>\"$3\"\n"
                                      "echo \"second $?\" >&2\n"
                                      "cat \"$1/units.jsonl\"\n";
    const std::string command = "env QX17_DEVICE=simulated QX17_SIM_SCRIPT=" + script + " unshare -Urm sh " +
                                Path("fill.sh").string() + " " + disk.string() + " " + cli::BuiltProgram() + " " +
                                Path("program.err").string() + " > " + Path("records.txt").string() + " 2> " +
                                Path("steps.txt").string();
    const int raw = std::system(command.c_str());
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 99)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << ReadFile(Path("steps.txt"));
    const std::string steps = ReadFile(Path("steps.txt"));
    EXPECT_NE(steps.find("first 2\n3891\n"), std::string::npos) << steps;
    EXPECT_NE(steps.find("second 0\n"), std::string::npos) << steps;
    EXPECT_NE(ReadFile(Path("program.err")).find("No space left on device; no new unit starts"), std::string::npos)
        << ReadFile(Path("program.err"));

    const std::vector<std::string> lines = Lines(ReadFile(Path("records.txt")));
    ASSERT_EQ(lines.size(), 2U);
    for (const std::string& line : lines)
        EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
    const Json record = Json::parse(lines[1]);
    EXPECT_EQ(record["type"], "record");
    EXPECT_EQ(record["status"], "completed");
}

// Started with standard output closed, the record file must not become the
// program's standard output.
TEST_F(ConsoleRunTest, AStationStartedWithoutStandardOutputKeepsItsRecordClean)
{
    const std::filesystem::path record = Path("units.jsonl");
    const std::vector<std::string> environment = Simulated("units 1\nleave 100\n");
    const std::string command = "env " + environment[0] + " " + environment[1] + " " + cli::BuiltProgram() +
                                " --station --record " + record.string() + " --wait=1 >&- 2>" +
                                Path("stderr.txt").string();
    const int raw = std::system(command.c_str());
    EXPECT_EQ(ExitStatus(raw), 0) << Err();
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), 1U) << ReadFile(record);
    EXPECT_EQ(Json::parse(lines[0])["status"], "completed");
}

TEST_F(ConsoleRunTest, ARecordFileEndingInAFragmentGetsTheNextRecordOnANewLine)
{
    const std::filesystem::path record = Path("units.jsonl");
    std::ofstream(record) << "{\"schema\":1,\"type\":\"record\",\"unit\":1}\n{\"schema\":1,\"type\":\"rec";
    auto child = Start("units 1\nleave 100\n", {"--station", "--record", record.string(), "--wait=1"});
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    EXPECT_NE(Err().find("ended in a cut-off line; the records start on a new line after it"), std::string::npos)
        << Err();
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1], "{\"schema\":1,\"type\":\"rec");
    EXPECT_EQ(Json::parse(lines[2])["status"], "completed");
}

TEST_F(ConsoleRunTest, CtrlCBetweenUnitsEndsTheStationWithASummary)
{
    auto child = Start("units 2\nleave 100\nnext 60000\n", {"--station", "--json"});
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) { return line.find("\"record\"") != std::string::npos; }));
    std::this_thread::sleep_for(milliseconds(500)); // the unit leaves; the station waits for the next
    child->Signal(SIGINT);
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    ASSERT_GE(objects.size(), 2U);
    EXPECT_EQ(objects[objects.size() - 2],
              (Json{{"schema", kJsonSchemaVersion}, {"type", "summary"}, {"units", 1}, {"completed", 1}, {"failed", 0},
                    {"skipped", 0}, {"notStarted", 0}, {"ending", "interrupted"}}));
    EXPECT_EQ(objects.back()["status"], "station-ended");
}

TEST_F(ConsoleRunTest, CtrlCDuringAUnitFinishesItThenEndsTheStation)
{
    // The unit stays while its reply is late, and leaves during the pause before the completion.
    auto child = Start("units 2\nleave 2000\ndata#10 late 1500\n", {"--station", "--json"});
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) { return line.find("\"connected\"") != std::string::npos; }));
    std::this_thread::sleep_for(milliseconds(300));
    child->Signal(SIGINT);
    EXPECT_EQ(ExitStatus(child->Wait()), 0);
    const std::vector<Json> objects = Parsed(child->OutputLines());
    int records = 0;
    for (const Json& object : objects)
        records += object["type"] == "record" ? 1 : 0;
    EXPECT_EQ(records, 1);
    EXPECT_EQ(objects[objects.size() - 2]["completed"], 1);
    EXPECT_NE(Err().find("SIGINT: a unit is being updated; the station will stop when it has ended"), std::string::npos);
}

} // namespace
} // namespace qx17::test
