// What qx17-updater-cli writes never holds its update, and its records and
// logs hold against a second writer and odd files: the built program against
// the simulated controller, with readers that stall, a second run on the same
// record file, and record and log files that are no regular file, fill up or
// hold numbers that can't go on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/dialog/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"

namespace qx17::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ConsoleOutputTest : public cli::ConsoleProgramTest {
protected:
    ConsoleOutputTest() : ConsoleProgramTest("qx17-output") {}

    // The JSON lines of a file (a record file); what is no JSON is left out.
    static std::vector<Json> Objects(const std::filesystem::path& path)
    {
        std::vector<Json> objects;
        for (const std::string& line : Lines(ReadFile(path))) {
            Json object = Json::parse(line, nullptr, false);
            if (!object.is_discarded())
                objects.push_back(std::move(object));
        }
        return objects;
    }
};

// ---- A reader that stalls ---------------------------------------------------------

// A pipe that holds as little as the system lets it and is full already: the
// first byte written to it waits for a reader.
struct FullPipe {
    int read = -1;
    int write = -1;

    FullPipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        read = ends[0];
        write = ends[1];
        ::fcntl(write, F_SETPIPE_SZ, 4096);
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '\n');
        while (::write(write, filler.data(), filler.size()) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);
    }
    ~FullPipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;
};

// Reads `fd` to its end on a thread of its own, from when it is started.
class CDrain {
public:
    explicit CDrain(int fd) : m_thread([this, fd] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    })
    {
    }
    ~CDrain() { m_thread.join(); }
    CDrain(const CDrain&) = delete;
    CDrain& operator=(const CDrain&) = delete;

private:
    std::thread m_thread;
};

struct StallCase {
    const char* name;
    std::string script;
    std::vector<std::string> arguments;
    std::size_t units;
};

void PrintTo(const StallCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleStallTest : public ConsoleOutputTest, public ::testing::WithParamInterface<StallCase> {
protected:
    // Runs the program with standard output and error on pipes that nobody
    // reads until every unit's record is in `record` (or 30 s passed); then
    // reads them and waits for its end. Returns its exit status, and whether
    // every record came while the readers stalled.
    std::pair<int, bool> RunStalled(const std::filesystem::path& record)
    {
        const StallCase& c = GetParam();
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--record", record.string(), "--log", Path("run.log").string()});
        const std::vector<std::string> environment = Simulated(c.script);
        FullPipe out;
        FullPipe err;
        const pid_t program = ::fork();
        if (program == 0) {
            ::dup2(out.write, STDOUT_FILENO);
            ::dup2(err.write, STDERR_FILENO);
            ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
            cli::ExecProgram(environment, arguments);
        }
        ::close(out.write);
        ::close(err.write);
        out.write = err.write = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Objects(record).size() < c.units && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
        const bool whileStalled = Objects(record).size() == c.units;
        int raw = 0;
        {
            const CDrain drainOut(out.read);
            const CDrain drainErr(err.read);
            ::waitpid(program, &raw, 0);
        }
        return {cli::ExitStatus(raw), whileStalled};
    }
};

// The update's exchanges go on at their pace whatever the readers do: every
// unit completes while nobody reads, in the time it takes with readers that
// keep up (each durationMs within 10 % of theirs, the 3 s pause included).
TEST_P(ConsoleStallTest, EveryUnitCompletesInItsOwnTime)
{
    const StallCase& c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    const std::filesystem::path unhinderedRecord = Path("unhindered.jsonl");
    arguments.insert(arguments.end(), {"--record", unhinderedRecord.string()});
    auto unhindered = Start(c.script, arguments);
    ASSERT_EQ(cli::ExitStatus(unhindered->Wait()), 0) << Err();
    double usual = 0;
    for (const Json& unit : Objects(unhinderedRecord))
        usual += unit["durationMs"].get<double>();
    ASSERT_EQ(Objects(unhinderedRecord).size(), c.units);
    usual /= static_cast<double>(c.units);

    const std::filesystem::path record = Path("stalled.jsonl");
    const auto [status, whileStalled] = RunStalled(record);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(whileStalled) << "the units did not end while their output waited";
    const std::vector<Json> units = Objects(record);
    ASSERT_EQ(units.size(), c.units);
    for (const Json& unit : units) {
        EXPECT_EQ(unit["status"], "completed") << unit.dump();
        const double took = unit["durationMs"].get<double>();
        EXPECT_LT(std::abs(took - usual), usual / 10) << "took " << took << " ms, usually " << usual << " ms";
    }
    // The log, a regular file, was written as the run went.
    EXPECT_NE(ReadFile(Path("run.log")).find("[outcome] completed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleStallTest,
    ::testing::Values(StallCase{"oneAsJson", "", {"--yes", "--json"}, 1},
                      StallCase{"oneAsText", "", {"--yes"}, 1},
                      StallCase{"allAsJson", "units 4 together\n", {"--all", "--yes", "--json"}, 4},
                      StallCase{"allAsText", "units 4 together\n", {"--all", "--yes"}, 4}),
    CaseName{});

// A signal where it ends the program (waiting for a controller) does so while
// its output waits for a reader that never comes: it is not held by it.
TEST_F(ConsoleOutputTest, ASignalEndsTheProgramWhileNobodyReads)
{
    const std::vector<std::string> environment = Simulated("arrive 600000\n");
    FullPipe out;
    const pid_t program = ::fork();
    if (program == 0) {
        ::dup2(out.write, STDOUT_FILENO);
        ::dup2(::open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
        cli::ExecProgram(environment, {"--yes", "--json", "--wait"});
    }
    ::close(out.write);
    out.write = -1;
    // Time to start up and begin waiting, its lines held in memory.
    std::this_thread::sleep_for(milliseconds(1500));
    ::kill(program, SIGTERM);
    int raw = 0;
    pid_t ended = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((ended = ::waitpid(program, &raw, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    if (ended == 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, &raw, 0);
        FAIL() << "the program waited for its reader";
    }
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), SIGTERM);
}

// ---- A second run on one record file -----------------------------------------------

TEST_F(ConsoleOutputTest, ASecondRunOnARecordFileIsRefusedAndTakesNothingOfTheFirst)
{
    const std::filesystem::path record = Path("units.jsonl");
    // The first station keeps its unit on the bus for a while, and the file
    // for its whole run.
    auto first = Start("units 1\nleave 1500\n", {"--station", "--json", "--record", record.string(), "--wait=1"});
    ASSERT_TRUE(first->ReadUntil([](const std::string& line) { return line.find("\"connected\"") != std::string::npos; }));

    const std::filesystem::path flash = Path("flash.bin");
    cli::CChild second(Simulated("save " + flash.string() + "\n"), {"--all", "--yes", "--record", record.string()},
                       Path("second.err"));
    EXPECT_EQ(cli::ExitStatus(second.Wait()), 2);
    EXPECT_EQ(ReadFile(Path("second.err")), "qx17-updater-cli: can't open the record file '" + record.string() +
                                                 "': another run of the program is writing to it\n");
    EXPECT_FALSE(std::filesystem::exists(flash)) << "the second run touched a controller";

    EXPECT_EQ(cli::ExitStatus(first->Wait()), 0) << Err();
    const std::vector<Json> records = Objects(record);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["status"], "completed");
    EXPECT_EQ(records[0]["unit"]["number"], 1);

    // Once the first has ended, the file is free again, and its count goes on.
    auto third = Start("", {"--yes", "--record", record.string()});
    EXPECT_EQ(cli::ExitStatus(third->Wait()), 0) << Err();
    ASSERT_EQ(Objects(record).size(), 2U);
    EXPECT_EQ(Objects(record)[1]["unit"]["number"], 2);
}

// ---- Record and log files that can't be used, or fill up ---------------------------

enum class Place { Fifo, Folder, FullDisk, HighestNumber };

struct FileCase {
    const char* name;
    Place place;
    std::vector<std::string> arguments; // "@" stands for the file
    std::string script;
    int exitStatus;
    std::string message;                   // a part of standard error
    std::optional<std::string> lastStatus; // the JSON result's, where the run gets that far
    bool updated;                          // a unit's flash was written
};

void PrintTo(const FileCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleFileTest : public ConsoleOutputTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ConsoleFileTest, RefusedAtOnceOrReportedAndInTheExitStatus)
{
    const FileCase& c = GetParam();
    const std::filesystem::path disk = Path("disk");
    std::filesystem::create_directory(disk);
    const std::filesystem::path file = c.place == Place::Folder ? disk : disk / "file";
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument == "@" ? file.string() : argument);
    const std::string script = c.script + "save " + Path("flash-%u.bin").string() + "\n";
    const auto started = Clock::now();
    int status = 0;
    if (c.place == Place::FullDisk) {
        // A small file system of a mount namespace of the test's own, full
        // before the program starts: its first write to the file fails.
        std::ofstream(Path("script.txt")) << script;
        std::string command = "env QX17_DEVICE=simulated QX17_SIM_SCRIPT=" + Path("script.txt").string() +
                              " unshare -Urm sh -c 'mount -t tmpfs -o size=16k tmpfs \"$0\" || exit 99; "
                              "dd if=/dev/zero of=\"$0/filler\" bs=1024 count=64 2>/dev/null; : > \"$0/file\"; "
                              "shift; exec \"$@\"' " +
                              disk.string() + " x " + cli::BuiltProgram();
        for (const std::string& argument : arguments)
            command += " " + argument;
        command += " > " + Path("out.txt").string() + " 2> " + Path("stderr.txt").string() + " < /dev/null";
        const int raw = std::system(command.c_str());
        if (WIFEXITED(raw) && WEXITSTATUS(raw) == 99)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << Err();
        status = cli::ExitStatus(raw);
    } else {
        if (c.place == Place::Fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        if (c.place == Place::HighestNumber)
            std::ofstream(file) << "{\"schema\":3,\"type\":\"record\",\"unit\":{\"number\":4294967295}}\n";
        auto child = Start(script, arguments);
        status = cli::ExitStatus(child->Wait());
        std::ofstream out(Path("out.txt"));
        for (const std::string& line : child->OutputLines())
            out << line << "\n";
    }
    // A FIFO nobody reads is refused without waiting for a reader.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(status, c.exitStatus) << Err();
    EXPECT_NE(Err().find(c.message), std::string::npos) << Err();
    // A series saves unit k's flash to flash-k.bin, a lone controller to the name as it stands.
    EXPECT_EQ(std::filesystem::exists(Path("flash-1.bin")) || std::filesystem::exists(Path("flash-%u.bin")),
              c.updated);
    if (c.lastStatus) {
        const std::vector<std::string> out = Lines(ReadFile(Path("out.txt")));
        ASSERT_FALSE(out.empty());
        const Json last = Json::parse(out.back());
        EXPECT_EQ(last["type"], "result");
        EXPECT_EQ(last["status"], *c.lastStatus) << last.dump();
        EXPECT_EQ(last["exitStatus"], c.exitStatus);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConsoleFileTest,
    ::testing::Values(
        FileCase{"logOnAFifo", Place::Fifo, {"--yes", "--log", "@"}, "", 2,
                 "can't open the log file '", std::nullopt, false},
        FileCase{"logOnAFolder", Place::Folder, {"--yes", "--json", "--log", "@"}, "", 2, "", "log-error", false},
        // The update goes on; the log's loss is said at once and in the exit status.
        FileCase{"logOnAFullDisk", Place::FullDisk, {"--yes", "--json", "--log", "@"}, "", 2, "", "log-error", true},
        FileCase{"logOnAFullDiskAsText", Place::FullDisk, {"--yes", "--log", "@"}, "", 2,
                 "can't write the log file '", std::nullopt, true},
        FileCase{"recordOnAFifo", Place::Fifo, {"--station", "--record", "@"}, "", 2,
                 "it is not a regular file", std::nullopt, false},
        // The two units start together and complete; neither record fits, and
        // the run's result is the last word.
        FileCase{"recordOnAFullDiskForAll", Place::FullDisk, {"--all", "--yes", "--json", "--record", "@"},
                 "units 2 together\n", 2, "", "record-error", true},
        // One at a time: after the record that did not fit, no unit starts.
        FileCase{"recordOnAFullDiskStopsTheNext", Place::FullDisk,
                 {"--all", "--yes", "--max-units", "1", "--record", "@"}, "units 2 together\n", 2,
                 "No space left on device; no new unit starts\nAll ended (record-error): 2 units, 1 completed, 0 "
                 "failed, 0 skipped, 1 not started",
                 std::nullopt, true},
        FileCase{"recordWithNoNumberLeft", Place::HighestNumber, {"--yes", "--json", "--record", "@"}, "", 2, "",
                 "record-error", false}),
    CaseName{});

} // namespace
} // namespace qx17::test
