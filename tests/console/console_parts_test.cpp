// The console program's parts that need no process: JSON Lines' encoding, text
// from devices on its way to a terminal, the command line, what a termination
// signal does at each stage.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"
#include "app/console/json_lines.h"
#include "app/support/controller_line.h"
#include "app/support/shown_text.h"
#include "app/signals/termination_signals.h"
#include "descriptor/string_util.h"
#include "hid/selected_platform.h"

namespace qx17 {
namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    std::string encoded; // the "text" field as it appears on the line
    bool validUtf8 = true;
};

void PrintTo(const EscapeCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class JsonLineEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonLineEscaping, GivesOneLineOfAsciiThatSaysTheSame)
{
    const EscapeCase& c = GetParam();
    const std::string line = JsonLine("log", {{"text", c.text}});
    EXPECT_EQ(line, "{\"schema\":" + std::to_string(kJsonSchemaVersion) + ",\"type\":\"log\",\"text\":\"" + c.encoded +
                        "\"}\n");
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << i << " of " << line;
    }
    // What is valid UTF-8 comes back as it went in.
    const auto parsed = nlohmann::json::parse(line);
    if (c.validUtf8) {
        EXPECT_EQ(parsed["text"], c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonLineEscaping,
    ::testing::Values(EscapeCase{"plain", "Can't erase mcu(1654)", "Can't erase mcu(1654)"},
                      EscapeCase{"quoteAndBackslash", "say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
                      EscapeCase{"newlineAndTab", "a\nb\tc\r", "a\\nb\\tc\\r"},
                      EscapeCase{"otherControls", std::string("\x01\x1b[2J\x7f", 6), "\\u0001\\u001b[2J\\u007f"},
                      EscapeCase{"nul", std::string("a\0b", 3), "a\\u0000b"},
                      EscapeCase{"nonAscii", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x8c",
                                 "Gr\\u00fc\\u00df \\u20ac \\ud83d\\udd0c"},
                      EscapeCase{"c1Control", "\xc2\x9b", "\\u009b"},
                      EscapeCase{"invalidUtf8", "a\xff" "b", "a\\ufffdb", false},
                      EscapeCase{"truncatedSequence", "a\xc3", "a\\ufffd", false}),
    [](const ::testing::TestParamInfo<EscapeCase>& tested) { return std::string(tested.param.name); });

TEST(JsonLine, SchemaAndTypeComeFirstThenTheFieldsInTheirOrder)
{
    EXPECT_EQ(JsonLine("result", {{"status", "completed"}, {"exitStatus", 0}, {"node", nullptr}}),
              "{\"schema\":" + std::to_string(kJsonSchemaVersion) + ",\"type\":\"result\",\"status\":\"completed\",\"exitStatus\":0,\"node\":null}\n");
}

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const ShownCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ShownSafelyTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownSafelyTest, KeepsPrintableTextAndEscapesWhatATerminalWouldObey)
{
    EXPECT_EQ(ShownSafely(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownSafelyTest,
    ::testing::Values(ShownCase{"plain", "/dev/hidraw3 A1B2-c:", "/dev/hidraw3 A1B2-c:"},
                      ShownCase{"windowsPath", "\\\\?\\hid#vid_1209&pid_0001#7&2c\\", "\\\\?\\hid#vid_1209&pid_0001#7&2c\\"},
                      // The four characters \x0A against a line feed, and a
                      // backslash before a byte that is escaped.
                      ShownCase{"backslashBeforeX", "A\\x0A", "A\\x5Cx0A"},
                      ShownCase{"backslashesBeforeX", "A\\\\x", "A\\x5C\\x5Cx"},
                      ShownCase{"backslashBeforeAnEscape", "A\\\n", "A\\x5C\\x0A"},
                      ShownCase{"rightToLeftOverride", "SIM\xe2\x80\xae" "1000", "SIM\\xE2\\x80\\xAE1000"},
                      ShownCase{"bidiIsolates", "\xe2\x81\xa6" "a\xe2\x81\xa9\xd8\x9c",
                                "\\xE2\\x81\\xA6a\\xE2\\x81\\xA9\\xD8\\x9C"},
                      ShownCase{"zeroWidth", "S\xe2\x80\x8bI\xe2\x80\x8dM\xef\xbb\xbf",
                                "S\\xE2\\x80\\x8BI\\xE2\\x80\\x8DM\\xEF\\xBB\\xBF"},
                      ShownCase{"spacesThatAreNotSpaces", "a\xc2\xa0" "b\xe3\x80\x80", "a\\xC2\\xA0b\\xE3\\x80\\x80"},
                      ShownCase{"lineSeparatorAndTag", "a\xe2\x80\xa8\xf3\xa0\x80\x81",
                                "a\\xE2\\x80\\xA8\\xF3\\xA0\\x80\\x81"},
                      ShownCase{"variationSelector", "a\xef\xb8\x8f", "a\\xEF\\xB8\\x8F"},
                      ShownCase{"accentsAndSymbols", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x8c",
                                "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x8c"},
                      ShownCase{"clearScreen", "SN\x1b[2J\x1b]0;owned\x07", "SN\\x1B[2J\\x1B]0;owned\\x07"},
                      ShownCase{"lineBreaksAndDelete", "a\r\nb\tc\x7f", "a\\x0D\\x0Ab\\x09c\\x7F"},
                      ShownCase{"nul", std::string("a\0b", 3), "a\\x00b"},
                      ShownCase{"c1ControlSequenceIntroducer", "x\xc2\x9b" "2J", "x\\xC2\\x9B2J"},
                      ShownCase{"invalidUtf8", "a\xff" "b\xc3", "a\\xFFb\\xC3"},
                      ShownCase{"overlongSlash", "\xc0\xaf", "\\xC0\\xAF"},
                      ShownCase{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The shown form is read back by what --device takes: every text over an
// alphabet of the awkward pieces (backslashes, "x", hex digits, a control
// byte, a format character, broken UTF-8) comes back as it was, so no two
// texts are shown alike, and none holds a control byte.
TEST(ShownSafely, IsReadBackExactlyAndNeverShowsTwoTextsAlike)
{
    const std::vector<std::string> pieces{"\\", "x", "A", "0", "\n", "\x1b", "\xff",
                                          "\xe2\x80\xae", "\xc3\xbc", "\xe2", "\x80"};
    std::map<std::string, std::string> seen; // shown -> text
    std::vector<std::string> texts{""};
    for (std::size_t length = 1, from = 0; length <= 4; ++length) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const std::string& piece : pieces)
                texts.push_back(texts[i] + piece);
        }
        from = to;
    }
    for (const std::string& text : texts) {
        const std::string shown = ShownSafely(text);
        ASSERT_EQ(ReadShownText(shown), text) << shown;
        const auto [at, added] = seen.emplace(shown, text);
        ASSERT_TRUE(added || at->second == text) << shown;
        ASSERT_EQ(WideToUtf8(Utf8ToWide(shown)), shown);
        for (const char c : shown)
            ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << shown;
    }
    // A selection typed as it is means itself, and an escape that is none stays.
    EXPECT_EQ(ReadShownText("SIM0001"), "SIM0001");
    EXPECT_EQ(ReadShownText("\\\\?\\hid#a\\x4"), "\\\\?\\hid#a\\x4");
    EXPECT_EQ(ReadShownText("\\x4a\\x4A\\X4A"), "JJ\\X4A");
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error; // empty: accepted
    bool help = false;
    std::vector<std::string> dialogArgs{"qx17-updater-cli"};
};

void PrintTo(const ArgumentsCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class CommandLineWords : public ::testing::TestWithParam<ArgumentsCase> {};

// Nothing that was not asked for is guessed at: a word the program does not
// know is refused before anything else happens.
TEST_P(CommandLineWords, AreTakenOnlyWhenTheProgramKnowsThem)
{
    const ArgumentsCase& c = GetParam();
    std::vector<std::string> args{"qx17-updater-cli"};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.dialogArgs, c.dialogArgs);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineWords,
    ::testing::Values(
        ArgumentsCase{"shortHelp", {"-h"}, "", true},
        ArgumentsCase{"questionMarkHelp", {"-?"}, "", true},
        ArgumentsCase{"debugGoesToTheDialog", {"-debug", "--yes"}, "", false, {"qx17-updater-cli", "-debug"}},
        ArgumentsCase{"debugTwice", {"-debug", "-debug"},
                      "'-debug' is taken only as the first argument: qx17-updater-cli -debug ...", false,
                      {"qx17-updater-cli", "-debug"}},
        ArgumentsCase{"debugAfterAnotherWord", {"--yes", "-debug"},
                      "'-debug' is taken only as the first argument: qx17-updater-cli -debug ..."},
        ArgumentsCase{"shortYes", {"-y"}, "unknown option '-y'"},
        ArgumentsCase{"singleDashWord", {"-yes"}, "unknown option '-yes'"},
        ArgumentsCase{"waitWithADetachedTime", {"--yes", "--wait", "1"}, "--wait takes its time attached: write --wait=1"},
        ArgumentsCase{"strayWordAfterList", {"--list", "5"}, "unexpected argument '5'"},
        ArgumentsCase{"strayWordFirst", {"update", "--yes"}, "unexpected argument 'update'"},
        ArgumentsCase{"loneDash", {"-"}, "unexpected argument '-'"},
        ArgumentsCase{"deviceTakesTheNextWord", {"--device", "1-1.2", "--yes"}, ""},
        ArgumentsCase{"traceTakesAFile", {"--yes", "--trace", "t.jsonl", "--log", "t.log"}, ""},
        ArgumentsCase{"infoWithList", {"--json", "--list", "--info"},
                      "--info goes with nothing but --json, not with --list"},
        ArgumentsCase{"infoWithDevice", {"--info", "--device", "sim-1"},
                      "--info goes with nothing but --json, not with --device"},
        ArgumentsCase{"versionsWithoutList", {"--yes", "--versions"}, "--versions goes with --list"},
        ArgumentsCase{"emptySerial", {"--yes", "--device", "serial:"},
                      "--device serial: needs a serial number after it (serial:A7B2, or serial:A7* for those that "
                      "start with A7)"},
        ArgumentsCase{"traceIntoTheLog", {"--yes", "--trace", "run.txt", "--log", "run.txt"},
                      "--trace names the file that --log or --record writes; give it a file of its own"}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct FirmwareCase {
    const char* carried;
    const char* current;
    CarriedFirmware expected;
};

// The version texts are compared byte by byte, not as text: "0A" is newer
// than "09", and text of another form is no version at all.
TEST(ControllerLine, SaysHowTheCarriedFirmwareStandsToTheControllers)
{
    for (const FirmwareCase& c : {FirmwareCase{"01.26", "01.25", CarriedFirmware::Newer},
                                  FirmwareCase{"01.26", "01.26", CarriedFirmware::Same},
                                  FirmwareCase{"01.25", "01.26", CarriedFirmware::Older},
                                  FirmwareCase{"02.00", "01.FF", CarriedFirmware::Newer},
                                  FirmwareCase{"01.0A", "01.09", CarriedFirmware::Newer},
                                  FirmwareCase{"01.26", "", CarriedFirmware::Unknown},
                                  FirmwareCase{"01.26", "01.26.00", CarriedFirmware::Unknown},
                                  FirmwareCase{"1.26", "01.25", CarriedFirmware::Unknown},
                                  FirmwareCase{"01.2G", "01.25", CarriedFirmware::Unknown}})
        EXPECT_EQ(CompareFirmware(c.carried, c.current), c.expected) << c.carried << " against " << c.current;

    EXPECT_EQ(ControllerLine({"A7B2", "1-1.2", "/dev/hidraw3"}, "01.25", "01.26"),
              "Controller: serial A7B2, port 1-1.2, device /dev/hidraw3, version 01.25 (this updater carries 01.26: "
              "newer)");
    EXPECT_EQ(ControllerLine({"", "", "/dev/hidraw0"}, "01.26", "01.26"),
              "Controller: serial unknown, port unknown, device /dev/hidraw0, version 01.26 (this updater carries "
              "01.26: the same)");
    // Without an image that passed its checks, no comparison.
    EXPECT_EQ(ControllerLine({"A7B2", "1-1", "/dev/hidraw1"}, "01.25", ""),
              "Controller: serial A7B2, port 1-1, device /dev/hidraw1, version 01.25");
    // What the controller says is escaped in the line itself, so that the
    // windows, which show it as it comes, get it safe too.
    EXPECT_EQ(ControllerLine({"\xE2\x80\xAE" "2B7A", "1-1", "/dev/hidraw1"}, "01.25", ""),
              "Controller: serial \\xE2\\x80\\xAE2B7A, port 1-1, device /dev/hidraw1, version 01.25");
}

class CRecordingWatch final : public IHidBusWatch {
public:
    BusWait Wait(std::optional<std::chrono::milliseconds>) override { return BusWait::TimedOut; }
    void Cancel() override { ++cancels; }
    int cancels = 0;
};

struct PolicyRecord {
    std::vector<int> ended;
    std::vector<std::string> notes;
};

CInterruptPolicy::Actions Recording(PolicyRecord& record)
{
    return {.endAtOnce = [&record](int signal) { record.ended.push_back(signal); },
            .note = [&record](const std::string& line) { record.notes.push_back(line); }};
}

TEST(InterruptPolicy, EndsAtOnceOutsideAnUpdateAndNotesOnceDuringOne)
{
    PolicyRecord record;
    CInterruptPolicy policy(Recording(record));
    policy.OnSignal(2);
    EXPECT_EQ(record.ended, std::vector<int>{2});

    PolicyRecord during;
    CInterruptPolicy update(Recording(during));
    EXPECT_TRUE(update.Enter(CInterruptPolicy::Stage::FinishUpdate));
    update.OnSignal(15);
    update.OnSignal(2);
    update.OnSignal(1);
    EXPECT_TRUE(during.ended.empty());
    ASSERT_EQ(during.notes.size(), 1U);
    // The signal as the platform names it ("SIGTERM", or the end of a Windows session).
    EXPECT_EQ(during.notes[0], std::string(TerminationSignalName(15)) +
                                   ": the update is in progress; the program will stop when it has ended");
    EXPECT_EQ(update.Signal(), 15);
    // Going back to a stage that ends at once, with the signal taken, ends.
    EXPECT_FALSE(update.Enter(CInterruptPolicy::Stage::EndAtOnce));
    EXPECT_EQ(during.ended, std::vector<int>{15});
}

// Once the run is over and only its output is left, a signal ends the program
// at once; one that came during the update is not carried out again, so the
// program ends with the update's status.
TEST(InterruptPolicy, LeavingEndsAtOnceOnlyOnANewSignal)
{
    PolicyRecord record;
    CInterruptPolicy policy(Recording(record));
    EXPECT_TRUE(policy.Enter(CInterruptPolicy::Stage::FinishUpdate));
    policy.OnSignal(2);
    policy.Leaving();
    EXPECT_TRUE(record.ended.empty());
    policy.OnSignal(15);
    EXPECT_EQ(record.ended, std::vector<int>{2});
}

TEST(InterruptPolicy, CancelsAWaitAndRefusesTheNextStage)
{
    PolicyRecord record;
    CInterruptPolicy policy(Recording(record));
    CRecordingWatch watch;
    EXPECT_TRUE(policy.Enter(CInterruptPolicy::Stage::Waiting, &watch));
    policy.OnSignal(2);
    EXPECT_EQ(watch.cancels, 1);
    EXPECT_TRUE(record.ended.empty());
    EXPECT_FALSE(policy.Enter(CInterruptPolicy::Stage::FinishUnit));
    EXPECT_FALSE(policy.Enter(CInterruptPolicy::Stage::Waiting, &watch));
    EXPECT_TRUE(record.ended.empty());
}

// Several units under way while more are waited for: a signal stops the wait
// (no unit starts any more) but ends nothing at once, says once why the
// program goes on, and no later stage lets a unit start.
TEST(InterruptPolicy, SeveralUnitsStopTheWaitAndFinishFirst)
{
    PolicyRecord record;
    CInterruptPolicy policy(Recording(record));
    CRecordingWatch watch;
    EXPECT_TRUE(policy.Enter(CInterruptPolicy::Stage::FinishUnits, &watch));
    policy.OnSignal(2);
    policy.OnSignal(15);
    EXPECT_EQ(watch.cancels, 2);
    EXPECT_TRUE(record.ended.empty());
    ASSERT_EQ(record.notes.size(), 1U);
    EXPECT_EQ(record.notes[0], std::string(TerminationSignalName(2)) +
                                   ": units are being updated; no new one starts, and the program will stop when "
                                   "every one has ended");
    EXPECT_FALSE(policy.Enter(CInterruptPolicy::Stage::FinishUnits, &watch));
    EXPECT_FALSE(policy.Enter(CInterruptPolicy::Stage::Waiting, &watch));
    EXPECT_TRUE(record.ended.empty());

    // Without a watch (every unit found is already known) it only notes.
    PolicyRecord all;
    CInterruptPolicy atOnce(Recording(all));
    EXPECT_TRUE(atOnce.Enter(CInterruptPolicy::Stage::FinishUnits));
    atOnce.OnSignal(1);
    EXPECT_TRUE(all.ended.empty());
    EXPECT_EQ(all.notes.size(), 1U);
}

} // namespace
} // namespace qx17
