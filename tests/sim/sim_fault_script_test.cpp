// The fault script parser: what each statement becomes, and which line each
// kind of mistake is reported on.
#include <gtest/gtest.h>

#include <ostream>

#include <random>

#include "sim/fault_script.h"

namespace qx17 {

// Lets googletest print a readable rule when the vectors in Parses differ, instead of raw bytes.
// It stands outside the unnamed namespace because googletest finds it by argument-dependent lookup
// in the rule's own namespace. Kind and action are printed as enum numbers.
void PrintTo(const FaultRule& r, std::ostream* os)
{
    *os << "{kind " << static_cast<int>(r.kind) << " first " << r.first << " count " << r.count << " always "
        << r.always << " action " << static_cast<int>(r.action) << " arg " << r.argument << " line " << r.line << "}";
}

namespace {

// A script that must parse, with the result expected from it. delayMs and variant are 0 where the
// text does not set them.
struct GoodCase {
    const char* name;
    const char* text;
    std::uint32_t delayMs;
    int variant;
    std::vector<FaultRule> rules; // `line` included
};

FaultRule Rule(SimExchangeKind kind, std::uint32_t first, std::uint32_t count, bool always, FaultAction action,
               std::uint32_t argument, std::size_t line)
{
    FaultRule rule;
    rule.kind = kind;
    rule.first = first;
    rule.count = count;
    rule.always = always;
    rule.action = action;
    rule.argument = argument;
    rule.line = line;
    return rule;
}

// Test listings name a case by its name, not by its bytes.
void PrintTo(const GoodCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class FaultScriptGood : public testing::TestWithParam<GoodCase> {};

// A successful parse must leave the error text empty and the error line at 0, a value no real line
// has, as lines count from 1. Rules are compared as a whole vector, so their order matters too.
TEST_P(FaultScriptGood, Parses)
{
    const GoodCase& c = GetParam();
    const FaultScriptParse parsed = ParseFaultScript(c.text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.errorLine, 0U);
    EXPECT_EQ(parsed.script.exchangeDelayMs, c.delayMs);
    EXPECT_EQ(parsed.script.variant, c.variant);
    EXPECT_EQ(parsed.script.rules, c.rules);
}

using K = SimExchangeKind;
using A = FaultAction;

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultScriptGood,
    testing::Values(
        GoodCase{"Empty", "", 0, 0, {}},
        GoodCase{"OnlyCommentsAndBlanks", "# nothing\n\n   \t\n  # still nothing\n", 0, 0, {}},
        GoodCase{"Delay", "delay 1", 1, 0, {}},
        GoodCase{"DelayAtTheLimit", "delay 600000", 600000, 0, {}},
        GoodCase{"Variant", "variant 1\n", 0, 1, {}},
        GoodCase{"EachSelector",
                 "start refuse\nversion refuse\nerase refuse\ndata refuse\nend refuse\nany refuse",
                 0,
                 0,
                 {Rule(K::Start, 1, 1, false, A::Refuse, 0, 1), Rule(K::Version, 1, 1, false, A::Refuse, 0, 2),
                  Rule(K::Erase, 1, 1, false, A::Refuse, 0, 3), Rule(K::Data, 1, 1, false, A::Refuse, 0, 4),
                  Rule(K::End, 1, 1, false, A::Refuse, 0, 5), Rule(K::Any, 1, 1, false, A::Refuse, 0, 6)}},
        GoodCase{"EachAction",
                 "any silent\nany garbage\nany short\nany short 7\nany late 20\nany vanish\nany stall x2",
                 0,
                 0,
                 {Rule(K::Any, 1, 1, false, A::Silent, 0, 1), Rule(K::Any, 1, 1, false, A::Garbage, 0, 2),
                  Rule(K::Any, 1, 1, false, A::Short, 3, 3), Rule(K::Any, 1, 1, false, A::Short, 7, 4),
                  Rule(K::Any, 1, 1, false, A::Late, 20, 5), Rule(K::Any, 1, 1, false, A::Vanish, 0, 6),
                  Rule(K::Any, 1, 2, false, A::Stall, 0, 7)}},
        GoodCase{"OccurrenceAndCounts",
                 "data#4096 refuse x3\nany#10 late 5 x2\nerase short 4 always\nend#4294967295 silent x4294967295",
                 0,
                 0,
                 {Rule(K::Data, 4096, 3, false, A::Refuse, 0, 1), Rule(K::Any, 10, 2, false, A::Late, 5, 2),
                  Rule(K::Erase, 1, 1, true, A::Short, 4, 3),
                  Rule(K::End, 4294967295U, 4294967295U, false, A::Silent, 0, 4)}},
        GoodCase{"CommentsTabsAndCrLf",
                 "\tdelay\t2   # per exchange\r\n# a line of its own\r\n  data#2  silent # trailing\r\nvariant 0\r\n",
                 2,
                 0,
                 {Rule(K::Data, 2, 1, false, A::Silent, 0, 3)}},
        GoodCase{"NoFinalNewline", "\n\nerase vanish", 0, 0, {Rule(K::Erase, 1, 1, false, A::Vanish, 0, 3)}}),
    [](const testing::TestParamInfo<GoodCase>& p) { return p.param.name; });

// A script with a mistake. The message begins with the line number as well, so a case gives the
// number twice and both the field and the text must be right.
struct BadCase {
    const char* name;
    const char* text;
    std::size_t line;
    const char* message; // the whole error text
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const BadCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class FaultScriptBad : public testing::TestWithParam<BadCase> {};

TEST_P(FaultScriptBad, NamesTheLine)
{
    const BadCase& c = GetParam();
    const FaultScriptParse parsed = ParseFaultScript(c.text);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.errorLine, c.line);
    EXPECT_EQ(parsed.error, c.message);
    EXPECT_TRUE(parsed.script.rules.empty());
}

// Several values lie just past a limit: 600001 ms, occurrence 4294967296, and a short reply of 33
// bytes, which would be a whole one. The word after 'late' is read as the time, so 'end late x2'
// complains about the time and not the count. Words from the script are quoted with control bytes
// and backslashes as \xNN, and long ones are cut. An escaped quote does not close a serial number,
// and '#' inside an open quote belongs to it instead of starting a comment.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultScriptBad,
    testing::Values(
        BadCase{"UnknownStatement", "delay 1\n\nrefuse data", 3,
                "line 3: unknown statement 'refuse' (delay, variant, arrive, units, leave, next, unit, save, transfer, "
                "replay, or a selector: start, version, erase, data, end or any)"},
        BadCase{"UpperCase", "Erase refuse", 1,
                "line 1: unknown statement 'Erase' (delay, variant, arrive, units, leave, next, unit, save, transfer, "
                "replay, or a selector: start, version, erase, data, end or any)"},
        BadCase{"UnknownAction", "erase refuze", 1,
                "line 1: unknown action 'refuze' (refuse, silent, garbage, short, late, stall or vanish)"},
        BadCase{"MissingAction", "# a\ndata#3", 2,
                "line 2: missing action after 'data#3' (refuse, silent, garbage, short, late, stall or vanish)"},
        BadCase{"OccurrenceZero", "data#0 refuse", 1, "line 1: 'data#0': exchanges are counted from 1"},
        BadCase{"OccurrenceEmpty", "data# refuse", 1, "line 1: 'data#': expected an exchange number after '#'"},
        BadCase{"OccurrenceNegative", "data#-1 refuse", 1, "line 1: 'data#-1': expected an exchange number after '#'"},
        BadCase{"OccurrenceTooBig", "data#4294967296 refuse", 1,
                "line 1: 'data#4294967296': expected an exchange number after '#'"},
        BadCase{"OccurrenceHex", "data#0x10 refuse", 1, "line 1: 'data#0x10': expected an exchange number after '#'"},
        BadCase{"LateWithoutTime", "end late", 1, "line 1: 'late' needs a time in milliseconds"},
        BadCase{"LateTooLong", "end late 600001", 1,
                "line 1: late '600001' is not a number of milliseconds from 0 to 600000"},
        BadCase{"LateWithCountInsteadOfTime", "end late x2", 1,
                "line 1: late 'x2' is not a number of milliseconds from 0 to 600000"},
        BadCase{"ShortZero", "end short 0", 1, "line 1: short '0' is not a reply length from 1 to 32 bytes"},
        BadCase{"ShortWhole", "end short 33", 1, "line 1: short '33' is not a reply length from 1 to 32 bytes"},
        BadCase{"CountZero", "erase refuse x0", 1, "line 1: count 'x0' is not x1 or more"},
        BadCase{"CountEmpty", "erase refuse x", 1, "line 1: count 'x' is not x1 or more"},
        BadCase{"CountWithoutX", "erase refuse 3", 1,
                "line 1: unexpected '3' (a count is x<number> or always)"},
        BadCase{"ArgumentForRefuse", "erase refuse 20 x2", 1,
                "line 1: unexpected '20' (a count is x<number> or always)"},
        BadCase{"TrailingWord", "erase refuse x2 please", 1, "line 1: unexpected 'please' after the count"},
        BadCase{"DelayMissing", "delay", 1, "line 1: 'delay' needs a time in milliseconds"},
        BadCase{"DelayNotNumber", "delay 1ms", 1,
                "line 1: delay '1ms' is not a number of milliseconds from 0 to 600000"},
        BadCase{"DelayNegative", "delay -1", 1,
                "line 1: delay '-1' is not a number of milliseconds from 0 to 600000"},
        BadCase{"DelayTwice", "delay 1\nany silent\ndelay 2", 3, "line 3: 'delay' is given twice (first on line 1)"},
        BadCase{"DelayExtra", "delay 1 2", 1, "line 1: unexpected '2' after the delay"},
        BadCase{"VariantTwo", "variant 2", 1, "line 1: variant '2' is not 0 or 1"},
        BadCase{"VariantMissing", "variant", 1, "line 1: 'variant' needs 0 or 1"},
        BadCase{"VariantTwice", "variant 1\nvariant 1", 2, "line 2: 'variant' is given twice (first on line 1)"},
        BadCase{"ControlBytesAreEscaped", "erase \x1b[2Jx", 1,
                "line 1: unknown action '\\x1b[2Jx' (refuse, silent, garbage, short, late, stall or vanish)"},
        BadCase{"LongWordsAreCut", "erase aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1,
                "line 1: unknown action 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' (refuse, silent, garbage, "
                "short, late, stall or vanish)"},
        BadCase{"UnitsZero", "units 0", 1, "line 1: units '0' is not a number of controllers from 1 to 10000"},
        BadCase{"UnitsTwice", "units 2\nunits 3", 2, "line 2: 'units' is given twice (first on line 1)"},
        BadCase{"ArriveNotNumber", "arrive soon", 1,
                "line 1: arrive 'soon' is not a time in milliseconds from 0 to 600000"},
        BadCase{"LeaveMissing", "leave", 1, "line 1: 'leave' needs a time in milliseconds"},
        BadCase{"NextExtra", "next 5 6", 1, "line 1: unexpected '6' after 'next'"},
        BadCase{"UnitZero", "units 2\nunit 0", 2,
                "line 2: unit '0' is not the number of a controller from 1 to 10000"},
        BadCase{"UnitBeyondUnits", "units 2\nunit 3\nerase refuse\nunit 1", 2,
                "line 2: 'unit 3' names a controller beyond 'units' (2)"},
        BadCase{"SerialBeyondUnits", "units 2\nserial 3 \"A\"", 2,
                "line 2: 'serial 3' names a controller beyond 'units' (2)"},
        BadCase{"SerialTwice", "serial 1 \"A\"\nserial 1 \"B\"", 2,
                "line 2: controller 1's serial number is given twice"},
        BadCase{"SerialWithoutQuotes", "serial 1 A1B2", 1,
                "line 1: a serial number goes in quotes: \"...\", not 'A1B2'"},
        BadCase{"SerialNotClosed", "serial 1 \"A1 # B2", 1,
                "line 1: the serial number '\"A1 # B2' has no closing quote"},
        BadCase{"SerialEndsInAnEscapedQuote", "serial 1 \"A\\\"", 1,
                "line 1: the serial number '\"A\\x5c\"' has no closing quote"},
        BadCase{"SerialUnknownEscape", "serial 1 \"A\\n\"", 1,
                "line 1: unknown escape '\\x5cn' in a serial number (\\xNN for a byte, \\\\ for a backslash, "
                "\\\" for a quote)"},
        BadCase{"SerialShortHex", "serial 1 \"A\\x4\"", 1,
                "line 1: unknown escape '\\x5cx' in a serial number (\\xNN for a byte, \\\\ for a backslash, "
                "\\\" for a quote)"},
        BadCase{"SerialWithTextAfterIt", "serial 1 \"A\"B", 1,
                "line 1: unexpected 'B' after the serial number's closing quote"},
        BadCase{"SerialWithWordAfterIt", "serial 1 \"A\" B", 1, "line 1: unexpected 'B' after the serial number"},
        BadCase{"SerialMissing", "serial 1", 1,
                "line 1: 'serial' needs the number of a controller and its serial number in quotes"},
        BadCase{"SerialOfUnitZero", "serial 0 \"A\"", 1,
                "line 1: serial '0' is not the number of a controller from 1 to 10000"},
        BadCase{"FirstErrorWins", "erase x\ndata y", 1,
                "line 1: unknown action 'x' (refuse, silent, garbage, short, late, stall or vanish)"}),
    [](const testing::TestParamInfo<BadCase>& p) { return p.param.name; });

// Controllers that come and go: the series' statements, and which faults each
// controller of the series gets.
TEST(FaultScript, SeriesStatementsAndFaultsPerUnit)
{
    // Rules before the first 'unit' line are for all controllers; after 'unit 2' they belong to
    // controller 2 until the next 'unit' line. So 'data#5 silent' reaches all three, 'erase refuse
    // always' the second alone and 'end garbage' the third alone.
    const FaultScriptParse parsed = ParseFaultScript("arrive 2000\nunits 3\nnext 100\ndata#5 silent\n"
                                                     "unit 2\nerase refuse always\nunit 3\nend garbage\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const FaultScript& script = parsed.script;
    EXPECT_TRUE(script.HasArrivals());
    EXPECT_EQ(script.arriveMs, 2000U);
    EXPECT_EQ(script.units, 3U);
    EXPECT_EQ(script.nextMs, 100U);
    // Several units without a leave time would never let the next one come.
    EXPECT_TRUE(script.leaves);
    // The script has no 'leave' line, so the default time is filled in.
    EXPECT_EQ(script.leaveMs, kDefaultLeaveMs);

    const auto kinds = [](const FaultScript& unit) {
        std::vector<SimExchangeKind> out;
        for (const FaultRule& rule : unit.rules)
            out.push_back(rule.kind);
        return out;
    };
    EXPECT_EQ(kinds(script.ForUnit(1)), std::vector<SimExchangeKind>{SimExchangeKind::Data});
    // Shared rules come before the unit's own. The order matters because the first rule that
    // selects an exchange decides it, so a shared rule wins over one for a single controller.
    EXPECT_EQ(kinds(script.ForUnit(2)), (std::vector<SimExchangeKind>{SimExchangeKind::Data, SimExchangeKind::Erase}));
    EXPECT_EQ(kinds(script.ForUnit(3)), (std::vector<SimExchangeKind>{SimExchangeKind::Data, SimExchangeKind::End}));

    // Without series statements neither flag is set, so the default leave time above is not given
    // to every script.
    const FaultScriptParse plain = ParseFaultScript("erase refuse\n");
    ASSERT_TRUE(plain.ok);
    EXPECT_FALSE(plain.script.HasArrivals());
    EXPECT_FALSE(plain.script.leaves);
}

TEST(FaultScript, UnitsTogetherTheirTransferTimeAndTheirOwnSaveFiles)
{
    const FaultScriptParse parsed = ParseFaultScript("units 8 together\ntransfer 1\nsave /tmp/f-%u-%u.bin\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.script.together);
    EXPECT_TRUE(parsed.script.HasArrivals());
    EXPECT_EQ(parsed.script.units, 8U);
    EXPECT_EQ(parsed.script.transferMs, 1U);
    // Both %u in the path are replaced by the controller's number, which gives controllers that
    // are there together separate files.
    EXPECT_EQ(parsed.script.ForUnit(7).savePath, "/tmp/f-7-7.bin");
    // ForUnit fills in the number it is given without holding it against 'units 8'.
    EXPECT_EQ(parsed.script.ForUnit(12).savePath, "/tmp/f-12-12.bin");

    const FaultScriptParse series = ParseFaultScript("units 2\n");
    ASSERT_TRUE(series.ok);
    EXPECT_FALSE(series.script.together);
    EXPECT_EQ(series.script.transferMs, 0U);

    // A wrong word after the count, a word too many, a transfer time of 1001 and a statement given
    // twice. Only the failure is checked here, not the message; the trace names the script
    // concerned.
    for (const char* bad : {"units 2 apart", "units 2 together now", "transfer 1001", "transfer 1\ntransfer 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseFaultScript(bad).ok);
    }
}

// A unit's serial number: any bytes through the escapes, blanks and '#'
// inside the quotes as they are, the others "SIM" and their number.
TEST(FaultScript, SerialNumbersOfTheUnitsTheScriptNames)
{
    // The text passes two sets of escapes: C++ turns \\xE2 into the four characters \xE2, and the
    // parser turns those into one byte. On the first serial line the '#' inside the quotes is
    // kept, and the one after them opens a comment.
    const FaultScriptParse parsed = ParseFaultScript(
        "units 4 together\n"
        "serial 1 \"\\xE2\\x80\\xAEevil # not a comment\"  # a comment\n"
        "serial 2 \"q\\\"uote back\\\\slash\\x00\\xff\"\n"
        "serial 4 \"\"\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The literal is split because a C++ hex escape takes in every hex digit that follows: without
    // the gap, the 'e' of evil would become part of \xAE.
    EXPECT_EQ(parsed.script.SerialNumber(1), "\xE2\x80\xAE" "evil # not a comment");
    // The length is given since the text holds a NUL byte, at which a plain C string would end.
    // The 19 bytes are 17 up to the end of 'slash', the NUL and 0xFF.
    EXPECT_EQ(parsed.script.SerialNumber(2), std::string("q\"uote back\\slash\0\xff", 19));
    EXPECT_EQ(parsed.script.SerialNumber(3), "SIM0003");
    EXPECT_EQ(parsed.script.SerialNumber(4), "");

    // A serial number of exactly 8192 bytes is taken. The escape \x41 stands for one byte more,
    // 'A', and 8193 is refused, so the limit holds for bytes that come from an escape too.
    const std::string longest(kMaxScriptSerialBytes, 'a');
    EXPECT_TRUE(ParseFaultScript("serial 1 \"" + longest + "\"").ok);
    const FaultScriptParse tooLong = ParseFaultScript("serial 1 \"" + longest + "\\x41\"");
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.error, "line 1: a serial number is at most 8192 bytes");
}

TEST(FaultScript, NulByteIsAnErrorNotAnEnd)
{
    // The length has to be given, as a string built from the bare literal would end at the NUL.
    // 'erase refuse' with its newline is 13 bytes, and the second line, with a NUL in place of the
    // blank, is 13 more.
    const std::string text("erase refuse\nerase\0refuse\n", 26);
    const FaultScriptParse parsed = ParseFaultScript(text);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.errorLine, 2U);
    // The NUL is neither an end nor a blank, so it stays inside the word and is shown as \x00.
    // Only the start of the message is compared; the list of known statements may follow.
    EXPECT_EQ(parsed.error.find("line 2: unknown statement 'erase\\x00refuse'"), 0U) << parsed.error;
}

// The parser also runs under a fuzzer; this keeps a cheap version of that in
// every test run: any bytes give either a script or an error with a line.
TEST(FaultScript, AnyBytesGiveAScriptOrAnError)
{
    // The fixed seed gives the same 20000 texts in each run, since the C++ standard lays down the
    // sequence of mt19937, so a failure can be repeated.
    std::mt19937 random(17);
    // Letters of the script's words, with digits, blanks, quotes, '#' and a backslash. Text drawn
    // from these is likelier to get past the first checks than bytes at random.
    const std::string alphabet =
        "startversioneraseanydelayvariantrefusesilentgarbageshortlatevanishalwaysserial #x0123456789\n\r\t\"\\";
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 64, '\0');
        for (char& c : text) {
            // About one character in four is any of the 256 byte values, NUL included; the rest
            // come from the alphabet.
            c = (random() % 4 == 0) ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        const FaultScriptParse parsed = ParseFaultScript(text);
        if (parsed.ok) {
            EXPECT_EQ(parsed.errorLine, 0U);
        } else {
            EXPECT_GE(parsed.errorLine, 1U);
            // rfind with position 0 looks only at the start of the text, so this tests a prefix:
            // the message must open with the same line number that errorLine holds.
            EXPECT_EQ(parsed.error.rfind("line " + std::to_string(parsed.errorLine) + ": ", 0), 0U) << parsed.error;
        }
    }
}

} // namespace
} // namespace qx17
