#include "descriptor/descriptor.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "test_descriptor_util.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx17 {
namespace {

using test::Duplicate;
using test::Edit;
using test::Erase;
using test::LoadRun;
using test::LoadText;
using test::ShippedDescriptor;

// Edits search for this text inside the shipped descriptor, so its spacing, attribute order and
// digits have to match the resource exactly. The first two pieces end in a blank, which keeps the
// attributes apart once the literals are joined.
const std::string kShippedSection = R"(<section binStartAddr="0x000000" size="0x20000" mcuStartAddr="0x000000" )"
                                    R"(vidAddr="0x1FFF0" verLen="2" pidAddr="0x1FFF2" verAddr="0x1FFF6" )"
                                    R"(checksumAddr="0x1FFFE"/>)";
// The same section as parsed values. The members do not follow the XML order: verLen comes after
// the three addresses for vid, pid and version, so the 2 stands in seventh place here although the
// XML gives it fifth.
const BinSection kShippedBinSection{0x000000, 0x20000, 0x000000, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE};

// The values are text and go in unchanged, so a case can pass "-4", a number past 32 bits' reach
// when added up, or an odd spelling. mcuStart comes last because it has a default; it still lands
// in third place in the element.
std::string SectionXml(const std::string& binStart, const std::string& size, const std::string& vidAddr,
                       const std::string& verLen, const std::string& pidAddr, const std::string& verAddr,
                       const std::string& checksumAddr, const std::string& mcuStart = "0x000000")
{
    // Each attribute is written with one blank before it and in the shipped order, so a test can
    // cut one out by searching for text such as ` verLen="3"` with its leading blank.
    return "<section binStartAddr=\"" + binStart + "\" size=\"" + size + "\" mcuStartAddr=\"" + mcuStart +
           "\" vidAddr=\"" + vidAddr + "\" verLen=\"" + verLen + "\" pidAddr=\"" + pidAddr + "\" verAddr=\"" +
           verAddr + "\" checksumAddr=\"" + checksumAddr + "\"/>";
}

// Values no descriptor gives, so that a field a load did not write is seen.
const BinSection kSentinelSection{1, 2, 3, 4, 5, 6, 7, 8};

// Both variants are filled, not just the one about to be loaded, so a write to the wrong index is
// caught as well. A sentinel has to differ from the shipped value of its field, or a skipped write
// would look like a finished one.
CDescriptorTable SentinelTable()
{
    CDescriptorTable table;
    table.m_strConfigVersion = "sentinel";
    for (std::size_t v = 0; v < kVariantCount; ++v) {
        table.m_nVid[v] = 0xAAAA;
        table.m_nPid[v] = 0xBBBB;
        table.m_nBlockCount[v] = 7;
        // Cases that leave the bin size unread go on to the section bounds check with this value.
        // Anything below 0x20000 here would make the shipped section fail there.
        table.m_nBinSize[v] = 0x30000;
        table.m_sections[v] = {kSentinelSection};
        // This value and the retry count below also differ from the clamped results 1000 and 2, so
        // a clamp cannot be mistaken for a field that was left alone.
        table.m_nTimeout[v] = 4321;
        table.m_nRetryCount[v] = 9;
    }
    return table;
}

// The steps of a load in the order they write the table.
enum class Step { Version, DeviceName, Vid, Pid, BlockCount, BinSize, Sections, Timeout, RetryCount, Done };

// Checks that every field written before `firstUnwritten` holds the shipped
// value of `variant` and every later one its sentinel. `sectionsKept` >= 0: the
// load failed inside the section loop after that many shipped sections.
void ExpectFields(const CDescriptorTable& table, DeviceVariant variant, Step firstUnwritten, int sectionsKept = -1)
{
    const auto v = static_cast<std::size_t>(variant);
    // The comparison is strict and relies on the order of the enumerators: with Step::Vid, version
    // counts as written and vid does not; with Step::Version, nothing does. A new load step has to
    // be put into Step at the place where it runs.
    const auto written = [firstUnwritten](Step step) { return step < firstUnwritten; };
    // The device name has no field checked here, so Step::DeviceName and Step::Vid expect the same
    // table. Only the expected log line tells those two failures apart.
    EXPECT_EQ(table.m_strConfigVersion, written(Step::Version) ? "1.26" : "sentinel");
    EXPECT_EQ(table.m_nVid[v], written(Step::Vid) ? 0x1209u : 0xAAAAu);
    // The pid is the one expected value that depends on the variant; the others are the same in
    // both shipped descriptors.
    EXPECT_EQ(table.m_nPid[v], written(Step::Pid) ? (variant == 0 ? 0x0001u : 0x0002u) : 0xBBBBu);
    EXPECT_EQ(table.m_nBlockCount[v], written(Step::BlockCount) ? 64 : 7);
    EXPECT_EQ(table.m_nBinSize[v], written(Step::BinSize) ? 0x20000u : 0x30000u);
    // Three outcomes are possible. If the load stopped before the sections, the sentinel entry is
    // still there. If it stopped inside the loop, the list holds just the sections finished so
    // far, so sectionsKept 0 means an empty list: the sentinel entry is gone although nothing
    // replaced it. If the step was completed, the list holds the one shipped section.
    std::vector<BinSection> sections{kSentinelSection};
    if (sectionsKept >= 0) {
        sections.assign(static_cast<std::size_t>(sectionsKept), kShippedBinSection);
    } else if (written(Step::Sections)) {
        sections = {kShippedBinSection};
    }
    EXPECT_EQ(table.m_sections[v], sections);
    EXPECT_EQ(table.m_nTimeout[v], written(Step::Timeout) ? 3000 : 4321);
    EXPECT_EQ(table.m_nRetryCount[v], written(Step::RetryCount) ? 3 : 9);

    // The other variant's fields are never touched.
    const std::size_t other = 1 - v;
    // The index 1 - v names the other variant only as long as there are two of them, 0 and 1.
    EXPECT_EQ(table.m_nVid[other], 0xAAAAu);
    EXPECT_EQ(table.m_nPid[other], 0xBBBBu);
    EXPECT_EQ(table.m_nBlockCount[other], 7);
    EXPECT_EQ(table.m_nBinSize[other], 0x30000u);
    EXPECT_EQ(table.m_sections[other], std::vector<BinSection>{kSentinelSection});
    EXPECT_EQ(table.m_nTimeout[other], 4321);
    EXPECT_EQ(table.m_nRetryCount[other], 9);
}

// Loads both variants into one table, so the final loop also shows that loading variant 1 leaves
// variant 0's fields as they were.
TEST(LoadDescriptor, ShippedDescriptorsLoadAndVariant0LogsItsNineInstructionLines)
{
    CDescriptorTable table;
    std::vector<std::wstring> lines;
    const LogSink log = [&lines](const std::wstring& line) { lines.push_back(line); };

    ASSERT_TRUE(LoadDescriptor(CResourceStore::Embedded(), 0, table, log));
    // This has to stop the test when the count is wrong, since the checks below index up to
    // lines[8].
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[0].find(L"Velto 25"), std::wstring::npos) << "the heading names the device";
    for (int step = 1; step <= 5; ++step) {
        // Steps 1 to 3, the warning, then steps 4 and 5.
        const std::size_t index = static_cast<std::size_t>(step <= 3 ? step : step + 1);
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test. The warning sits at index 4, which moves steps 4 and 5 to indexes 5 and 6.
        EXPECT_EQ(lines[index].rfind(std::to_wstring(step) + L". ", 0), 0u) << "step " << step;
    }
    EXPECT_EQ(lines[4].rfind(L"Warning", 0), 0u);
    EXPECT_EQ(lines[7], std::wstring(67, L'-'));
    EXPECT_EQ(lines[8], L" ");

    // The sink appends to this same vector, so without clearing it the nine lines of variant 0
    // would be counted against variant 1.
    lines.clear();
    ASSERT_TRUE(LoadDescriptor(CResourceStore::Embedded(), 1, table, log));
    EXPECT_TRUE(lines.empty()) << "variant 1's start-up message is never shown";

    for (std::size_t v = 0; v < kVariantCount; ++v) {
        EXPECT_EQ(table.m_nVid[v], 0x1209u);
        EXPECT_EQ(table.m_nBlockCount[v], 64);
        EXPECT_EQ(table.m_nBinSize[v], 0x20000u);
        EXPECT_EQ(table.m_sections[v], std::vector<BinSection>{kShippedBinSection});
        EXPECT_EQ(table.m_nTimeout[v], 3000);
        EXPECT_EQ(table.m_nRetryCount[v], 3);
    }
    EXPECT_EQ(table.m_nPid[0], 0x0001u);
    EXPECT_EQ(table.m_nPid[1], 0x0002u);
    EXPECT_EQ(table.m_strConfigVersion, "1.26");
}

TEST(LoadDescriptor, TheLastLoadNamesTheVersion)
{
    const std::string v0 = ShippedDescriptor(0);
    const std::string v1 = Edit(ShippedDescriptor(1), R"(version="1.26")", R"(version="1.25")");
    CResourceStore store;
    store.Add(kResourceTypeXml, kVariantResourceIds[0].descriptor, std::span(reinterpret_cast<const std::uint8_t*>(v0.data()), v0.size()));
    store.Add(kResourceTypeXml, kVariantResourceIds[1].descriptor, std::span(reinterpret_cast<const std::uint8_t*>(v1.data()), v1.size()));
    CDescriptorTable table;
    const LogSink ignore = [](const std::wstring&) {};
    ASSERT_TRUE(LoadDescriptor(store, 0, table, ignore));
    EXPECT_EQ(table.m_strConfigVersion, "1.26");
    ASSERT_TRUE(LoadDescriptor(store, 1, table, ignore));
    EXPECT_EQ(table.m_strConfigVersion, "1.25");
}

TEST(LoadDescriptor, MissingOrUnloadableResourceWritesNothing)
{
    for (const DeviceVariant variant : {0, 1}) {
        CResourceStore store;
        CDescriptorTable table = SentinelTable();
        std::vector<std::wstring> lines;
        const LogSink log = [&lines](const std::wstring& line) { lines.push_back(line); };

        EXPECT_FALSE(LoadDescriptor(store, variant, table, log));
        EXPECT_EQ(lines, std::vector<std::wstring>{L"Can't find config resource"});
        ExpectFields(table, variant, Step::Version);

        // The other variant's resource is no stand-in.
        const std::string xml = ShippedDescriptor(1 - variant);
        store.Add(kResourceTypeXml, kVariantResourceIds[1 - variant].descriptor,
                  std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
        lines.clear();
        EXPECT_FALSE(LoadDescriptor(store, variant, table, log));
        EXPECT_EQ(lines, std::vector<std::wstring>{L"Can't find config resource"});

        store.AddUnloadable(kResourceTypeXml, kVariantResourceIds[variant].descriptor);
        lines.clear();
        EXPECT_FALSE(LoadDescriptor(store, variant, table, log));
        EXPECT_EQ(lines, std::vector<std::wstring>{L"Can't load config resource"});
        ExpectFields(table, variant, Step::Version);
    }
}

// The variant's own pid element, which is all that differs between the two.
std::string PidElement(const std::string& text)
{
    const auto begin = text.find("<pid>");
    const auto end = text.find("</pid>");
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no pid element";
        return {};
    }
    // The 6 is the length of "</pid>", so the result includes both tags. For "<pid>0x0002</pid>"
    // at offset 0, the end tag is found at 11 and 17 characters are returned. If either tag is
    // absent, the test has already been marked as failed and an empty string is returned.
    return text.substr(begin, end + 6 - begin);
}

// One way to damage a descriptor and what the load must leave behind. The function is a plain
// pointer, so the lambdas in the array cannot capture anything; they get the shipped text as an
// argument and may use constants at namespace scope.
struct BrokenCase {
    const char* name;
    std::string (*make)(const std::string& shipped);
    const wchar_t* line;
    Step firstUnwritten;
    // Stays at -1 unless the load fails while reading a section. Such cases pair it with
    // Step::Timeout, because every field before the sections has been written by then and the
    // debug values have not.
    int sectionsKept = -1;
};

// The cases follow the order of the load steps. Log texts are compared whole, so their spelling is
// part of what is checked. A missing element and a duplicated one give the same line, and a
// section or timeout outside its parent counts as missing. Without any section the old list is
// kept (Step::Sections), while a section with a missing attribute leaves the list empty
// (sectionsKept 0). The edit for the missing section size includes the following mcuStartAddr,
// since the bin element carries the same size text.
const BrokenCase kBrokenCases[] = {
    {"unclosed root", [](const std::string& s) { return Erase(s, "</UpdaterInfo>"); }, L"Can't parser config", Step::Version},
    {"not XML", [](const std::string&) { return std::string("UpdaterInfo"); }, L"Can't parser config", Step::Version},
    {"empty resource", [](const std::string&) { return std::string(); }, L"Can't parser config", Step::Version},
    {"bytes after the root", [](const std::string& s) { return s + "<UpdaterInfo/>"; }, L"Can't parser config", Step::Version},
    {"version missing", [](const std::string& s) { return Erase(s, R"( version="1.26")"); },
     L"Error : Can't read config version", Step::Version},
    {"second UpdaterInfo", [](const std::string& s) { return Edit(s, "<vid>", R"(<UpdaterInfo version="2"/><vid>)"); },
     L"Error : Can't read config version", Step::Version},
    {"deviceName missing", [](const std::string& s) { return Erase(s, "<deviceName>Velto 25</deviceName>"); },
     L"Error : Can't read decive name", Step::DeviceName},
    {"deviceName empty", [](const std::string& s) { return Edit(s, "<deviceName>Velto 25</deviceName>", "<deviceName></deviceName>"); },
     L"Error : Can't read decive name", Step::DeviceName},
    {"deviceName twice", [](const std::string& s) { return Duplicate(s, "<deviceName>Velto 25</deviceName>"); },
     L"Error : Can't read decive name", Step::DeviceName},
    {"vid missing", [](const std::string& s) { return Erase(s, "<vid>0x1209</vid>"); }, L"Error : Can't read vid", Step::Vid},
    {"vid twice", [](const std::string& s) { return Duplicate(s, "<vid>0x1209</vid>"); }, L"Error : Can't read vid", Step::Vid},
    {"vid empty", [](const std::string& s) { return Edit(s, "<vid>0x1209</vid>", "<vid/>"); }, L"Error : Can't read vid", Step::Vid},
    {"pid missing", [](const std::string& s) { return Erase(s, PidElement(s)); }, L"Error : Can't read pid", Step::Pid},
    {"pid twice", [](const std::string& s) { return Duplicate(s, PidElement(s)); }, L"Error : Can't read pid", Step::Pid},
    {"blockCount missing", [](const std::string& s) { return Erase(s, "<blockCount>64</blockCount>"); },
     L"Error : Can't read blockCount", Step::BlockCount},
    {"blockCount twice", [](const std::string& s) { return Duplicate(s, "<blockCount>64</blockCount>"); },
     L"Error : Can't read blockCount", Step::BlockCount},
    {"bin size missing", [](const std::string& s) { return Edit(s, R"(<bin size="0x20000">)", "<bin>"); },
     L"Error : Can't read file size field address", Step::BinSize},
    {"bin twice", [](const std::string& s) { return Edit(s, "</bin>", R"(</bin><bin size="0x20000"/>)"); },
     L"Error : Can't read file size field address", Step::BinSize},
    {"no section", [](const std::string& s) { return Erase(s, kShippedSection); }, L"Error : No hava any bin section",
     Step::Sections},
    {"section outside bin", [](const std::string& s) { return Edit(Erase(s, kShippedSection), "<bin ", kShippedSection + "<bin "); },
     L"Error : No hava any bin section", Step::Sections},
    {"binStartAddr missing", [](const std::string& s) { return Erase(s, R"( binStartAddr="0x000000")"); },
     L"Error : Can't read section 1 binStartAddr", Step::Timeout, 0},
    {"size missing", [](const std::string& s) { return Edit(s, R"( size="0x20000" mcuStartAddr)", " mcuStartAddr"); },
     L"Error : Can't read section 1 size", Step::Timeout, 0},
    {"mcuStartAddr missing", [](const std::string& s) { return Erase(s, R"( mcuStartAddr="0x000000")"); },
     L"Error : Can't read section 1 mcuStartAddr", Step::Timeout, 0},
    {"vidAddr missing", [](const std::string& s) { return Erase(s, R"( vidAddr="0x1FFF0")"); },
     L"Error : Can't read section 1 vidAddr", Step::Timeout, 0},
    {"verLen missing", [](const std::string& s) { return Erase(s, R"( verLen="2")"); },
     L"Error : Can't read section 1 verLen", Step::Timeout, 0},
    {"pidAddr missing", [](const std::string& s) { return Erase(s, R"( pidAddr="0x1FFF2")"); },
     L"Error : Can't read section 1 PidAddr", Step::Timeout, 0},
    {"verAddr missing", [](const std::string& s) { return Erase(s, R"( verAddr="0x1FFF6")"); },
     L"Error : Can't read section 1 VerAddr", Step::Timeout, 0},
    {"checksumAddr missing", [](const std::string& s) { return Erase(s, R"( checksumAddr="0x1FFFE")"); },
     L"Error : Can't read section 1 CheksumAddr", Step::Timeout, 0},
    {"timeout missing", [](const std::string& s) { return Erase(s, "<timeout>3000</timeout>"); },
     L"Error : Can't read debug timeout", Step::Timeout},
    {"timeout twice", [](const std::string& s) { return Duplicate(s, "<timeout>3000</timeout>"); },
     L"Error : Can't read debug timeout", Step::Timeout},
    {"timeout outside debug", [](const std::string& s) { return Edit(Erase(s, "<timeout>3000</timeout>"), "<debug>", "<timeout>3000</timeout><debug>"); },
     L"Error : Can't read debug timeout", Step::Timeout},
    {"retryCount missing", [](const std::string& s) { return Erase(s, "<retryCount>3</retryCount>"); },
     L"Error : Can't read debug retryCount", Step::RetryCount},
    {"retryCount twice", [](const std::string& s) { return Duplicate(s, "<retryCount>3</retryCount>"); },
     L"Error : Can't read debug retryCount", Step::RetryCount},
};

// Runs every case for both variants and expects exactly one log line. For variant 0 this also
// shows that the start-up instructions are logged only once nothing can fail any more: a failure
// as late as retryCount still logs its error line alone.
TEST(LoadDescriptor, EachBrokenDocumentLogsItsOneLineAndKeepsLaterFields)
{
    for (const DeviceVariant variant : {0, 1}) {
        for (const BrokenCase& c : kBrokenCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", variant " << variant);
            const std::string xml = c.make(ShippedDescriptor(variant));
            // A fresh table for each case, since a field written by an earlier case would
            // otherwise pass for one written by this one.
            CDescriptorTable table = SentinelTable();
            const LoadRun run = LoadText(xml, variant, table);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(run.lines, std::vector<std::wstring>{c.line});
            ExpectFields(table, variant, c.firstUnwritten, c.sectionsKept);
        }
    }
}

// Puts a section right behind the shipped one, inside the same bin element. It builds on variant
// 1, whose start-up message is not logged, so the collected lines hold the load's own messages and
// nothing else.
std::string TwoSections(const std::string& secondSection)
{
    return Edit(ShippedDescriptor(1), kShippedSection, kShippedSection + secondSection);
}

// Bytes that the declared encoding can't convert make libxml2 report through
// its global handler, past the parse options; the load must stay quiet all the
// same, and afterwards the handler is the one it was.
TEST(LoadDescriptor, BytesTheEncodingCannotConvertPrintNothing)
{
    // Changes the declared encoding and adds a comment holding bytes that do not fit it. The bytes
    // sit right after the XML declaration, so the parser meets them before any element.
    const std::string broken
        = Edit(ShippedDescriptor(1), "encoding=\"UTF-8\"?>", "encoding=\"SHIFT_JIS\"?><!-- \x81\xff\xfe\x80 -->");
    // The handler is a process-wide setting of libxml2. Its value is kept here to be compared
    // after both loads, as a load that left its own handler in place would affect all later use of
    // the library.
    const xmlGenericErrorFunc before = xmlGenericError;
    for (const char* declared : {"SHIFT_JIS", "UCS-4"}) {
        CDescriptorTable table;
        // By default libxml2's generic handler prints to stderr, so the capture surrounds the load
        // alone. Each capture has to be ended with GetCapturedStderr before the next round starts
        // another.
        testing::internal::CaptureStderr();
        const LoadRun run = LoadText(Edit(broken, "SHIFT_JIS", declared), 1, table);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "") << declared;
        EXPECT_FALSE(run.result) << declared;
        EXPECT_EQ(run.lines.size(), 1U) << declared;
    }
    EXPECT_EQ(xmlGenericError, before);
}

// First checks that two sections arrive in document order, then removes one attribute at a time
// from the second. Sections are numbered from 1 in the log, so the failing one is reported as
// section 2, and the list keeps the shipped section that was finished before it.
TEST(LoadDescriptor, SectionsAreReadInDocumentOrderAndAFailingSecondKeepsTheFirst)
{
    // Each value differs from the shipped section's, so a field read from the wrong element or
    // stored in the wrong member shows up. The last argument is mcuStartAddr, which appears as the
    // third member in the expected struct below.
    const std::string second = SectionXml("0x10000", "0x8000", "0x1FFE0", "3", "0x1FFE2", "0x1FF00", "0x1FFE4", "0x8000");
    {
        CDescriptorTable table = SentinelTable();
        const LoadRun run = LoadText(TwoSections(second), 1, table);
        EXPECT_TRUE(run.result);
        EXPECT_TRUE(run.lines.empty());
        const BinSection secondSection{0x10000, 0x8000, 0x8000, 0x1FFE0, 0x1FFE2, 0x1FF00, 3, 0x1FFE4};
        EXPECT_EQ(table.m_sections[1], (std::vector<BinSection>{kShippedBinSection, secondSection}));
    }
    const struct {
        const char* attribute;
        const wchar_t* line;
    } attributes[] = {
        {R"( binStartAddr="0x10000")", L"Error : Can't read section 2 binStartAddr"},
        {R"( verLen="3")", L"Error : Can't read section 2 verLen"},
        {R"( checksumAddr="0x1FFE4")", L"Error : Can't read section 2 CheksumAddr"},
    };
    for (const auto& a : attributes) {
        SCOPED_TRACE(a.attribute);
        CDescriptorTable table = SentinelTable();
        // The attribute is cut from the second section before that is inserted, so the shipped
        // section stays whole and the failure can come from the second one only.
        const LoadRun run = LoadText(TwoSections(Erase(second, a.attribute)), 1, table);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.lines, std::vector<std::wstring>{a.line});
        ExpectFields(table, 1, Step::Timeout, 1);
    }
}

// An odd but accepted value. Unlike a BrokenCase, the load has to succeed, and the function in
// check looks at the field concerned at index 1, the variant these cases are loaded as.
struct PatternCase {
    const char* name;
    std::string (*make)(const std::string& shipped);
    std::vector<std::wstring> lines;
    bool (*check)(const CDescriptorTable& table);
};

// Text that does not match its pattern is no error; what the field then holds depends on the
// field. Hexadecimal values need a lower-case "0x" at the very start: otherwise vid and pid become
// 0xFFFFFFFF, a section field becomes 0, and the bin size keeps what the table held before.
// Decimal values may have leading blanks and a sign and stop at the first other character, so
// "0x40" reads as 0. With no digits at all, blockCount becomes -1 but retryCount counts as 0.
const PatternCase kPatternCases[] = {
    {"blank before 0x in vid", [](const std::string& s) { return Edit(s, "<vid>0x1209", "<vid> 0x1209"); }, {},
     [](const CDescriptorTable& t) { return t.m_nVid[1] == 0xFFFFFFFFu; }},
    {"capital X in vid", [](const std::string& s) { return Edit(s, "<vid>0x1209", "<vid>0X1209"); }, {},
     [](const CDescriptorTable& t) { return t.m_nVid[1] == 0xFFFFFFFFu; }},
    {"capital X in pid", [](const std::string& s) { return Edit(s, "<pid>0x0002", "<pid>0X0002"); }, {},
     [](const CDescriptorTable& t) { return t.m_nPid[1] == 0xFFFFFFFFu && t.m_nVid[1] == 0x1209u; }},
    {"lower-case hex digits and trailing text in pid", [](const std::string& s) { return Edit(s, "<pid>0x0002", "<pid>0x00fe rev"); }, {},
     [](const CDescriptorTable& t) { return t.m_nPid[1] == 0xFEu; }},
    {"hexadecimal blockCount", [](const std::string& s) { return Edit(s, "<blockCount>64", "<blockCount>0x40"); }, {},
     [](const CDescriptorTable& t) { return t.m_nBlockCount[1] == 0; }},
    {"blockCount without digits", [](const std::string& s) { return Edit(s, "<blockCount>64", "<blockCount>many"); }, {},
     [](const CDescriptorTable& t) { return t.m_nBlockCount[1] == -1; }},
    {"blockCount with blanks and sign", [](const std::string& s) { return Edit(s, "<blockCount>64", "<blockCount> -3"); }, {},
     [](const CDescriptorTable& t) { return t.m_nBlockCount[1] == -3; }},
    // The sentinel table holds 0x30000, large enough for the shipped section.
    {"bin size without 0x keeps the earlier value", [](const std::string& s) { return Edit(s, R"(size="0x20000">)", R"(size="20000">)"); }, {},
     [](const CDescriptorTable& t) { return t.m_nBinSize[1] == 0x30000u; }},
    {"section field that does not match reads 0", [](const std::string& s) { return Edit(s, R"(mcuStartAddr="0x000000")", R"(mcuStartAddr="0X8000")"); }, {},
     [](const CDescriptorTable& t) { return t.m_sections[1].size() == 1 && t.m_sections[1][0].mcuStartAddr == 0; }},
    {"empty version", [](const std::string& s) { return Edit(s, R"(version="1.26")", R"(version="")"); }, {},
     [](const CDescriptorTable& t) { return t.m_strConfigVersion.empty(); }},
    {"version kept as UTF-8 text", [](const std::string& s) { return Edit(s, R"(version="1.26")", "version=\"1.26 \xC3\xA9\""); }, {},
     [](const CDescriptorTable& t) { return t.m_strConfigVersion == "1.26 \xC3\xA9"; }},
    {"timeout 500", [](const std::string& s) { return Edit(s, "<timeout>3000", "<timeout>500"); },
     {L"timeout 500, less then 1000, timeout set to 1000"}, [](const CDescriptorTable& t) { return t.m_nTimeout[1] == 1000; }},
    {"timeout 999", [](const std::string& s) { return Edit(s, "<timeout>3000", "<timeout>999"); },
     {L"timeout 999, less then 1000, timeout set to 1000"}, [](const CDescriptorTable& t) { return t.m_nTimeout[1] == 1000; }},
    {"timeout 1000", [](const std::string& s) { return Edit(s, "<timeout>3000", "<timeout>1000"); }, {},
     [](const CDescriptorTable& t) { return t.m_nTimeout[1] == 1000; }},
    {"hexadecimal timeout", [](const std::string& s) { return Edit(s, "<timeout>3000", "<timeout>0x3E8"); },
     {L"timeout 0, less then 1000, timeout set to 1000"}, [](const CDescriptorTable& t) { return t.m_nTimeout[1] == 1000; }},
    {"timeout with blanks", [](const std::string& s) { return Edit(s, "<timeout>3000", "<timeout>\n 60000 "); }, {},
     [](const CDescriptorTable& t) { return t.m_nTimeout[1] == 60000; }},
    {"retryCount 0", [](const std::string& s) { return Edit(s, "<retryCount>3", "<retryCount>0"); },
     {L"retryCount 0, less then 2, retryCount set to 2"}, [](const CDescriptorTable& t) { return t.m_nRetryCount[1] == 2; }},
    {"retryCount 1", [](const std::string& s) { return Edit(s, "<retryCount>3", "<retryCount>1"); },
     {L"retryCount 1, less then 2, retryCount set to 2"}, [](const CDescriptorTable& t) { return t.m_nRetryCount[1] == 2; }},
    {"retryCount -5", [](const std::string& s) { return Edit(s, "<retryCount>3", "<retryCount>-5"); },
     {L"retryCount -5, less then 2, retryCount set to 2"}, [](const CDescriptorTable& t) { return t.m_nRetryCount[1] == 2; }},
    {"retryCount word", [](const std::string& s) { return Edit(s, "<retryCount>3", "<retryCount>often"); },
     {L"retryCount 0, less then 2, retryCount set to 2"}, [](const CDescriptorTable& t) { return t.m_nRetryCount[1] == 2; }},
    {"retryCount has no upper limit", [](const std::string& s) { return Edit(s, "<retryCount>3", "<retryCount>1000"); }, {},
     [](const CDescriptorTable& t) { return t.m_nRetryCount[1] == 1000; }},
};

// The lower limits are 1000 for the timeout and 2 for the retry count. The log line names the
// value that was read, and the field gets the limit: 999 is logged and becomes 1000, while 1000
// passes silently. A hexadecimal timeout "0x3E8" reads as 0 and is therefore raised to 1000 with a
// line saying 0. Unmatched vid, pid or blockCount text logs nothing.
TEST(LoadDescriptor, PatternsPresetsAndClampsLogOnlyTheClampLines)
{
    for (const PatternCase& c : kPatternCases) {
        SCOPED_TRACE(c.name);
        CDescriptorTable table = SentinelTable();
        const LoadRun run = LoadText(c.make(ShippedDescriptor(1)), 1, table);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_TRUE(c.check(table));
    }
}

// Both clamps happen in one load, which still succeeds. Timeout is handled before retryCount, so
// its line comes first.
TEST(LoadDescriptor, ClampLinesFollowStepOrder)
{
    CDescriptorTable table = SentinelTable();
    const std::string xml = Edit(Edit(ShippedDescriptor(1), "<timeout>3000", "<timeout>-1"), "<retryCount>3", "<retryCount>1");
    const LoadRun run = LoadText(xml, 1, table);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"timeout -1, less then 1000, timeout set to 1000",
                                                    L"retryCount 1, less then 2, retryCount set to 2"}));
}

// Swaps the whole start-up message, tags included, for the given text; an empty string removes the
// element altogether.
std::string WithStartupMessage(const std::string& shipped, const std::string& element)
{
    const auto begin = shipped.find("<startupMessage>");
    const std::string endTag = "</startupMessage>";
    const auto end = shipped.find(endTag);
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    std::string result = shipped;
    // The length runs from the first character of the start tag to the last one of the end tag.
    // With begin 10 and end 30, the 17 characters of the end tag give 30 + 17 - 10 = 37.
    result.replace(begin, end + endTag.size() - begin, element);
    return result;
}

// A missing, empty, repeated or mixed message does not fail the load; it just logs nothing.
// Otherwise the text is split at line ends and empty lines are dropped, but a line holding a
// single blank is kept. The CR LF case uses character references because an XML parser turns
// literal CR LF pairs into LF. The non-ASCII case shows that UTF-8 is converted to wide
// characters: the bytes C3 BC become U+00FC.
TEST(LoadDescriptor, StartupMessageIsOptionalAndShownOnlyForVariant0)
{
    const struct {
        const char* name;
        std::string element;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"missing", "", {}},
        {"text around the CDATA section", "<startupMessage>Read this<![CDATA[first\nsecond]]></startupMessage>", {}},
        {"empty element", "<startupMessage/>", {}},
        {"two elements", "<startupMessage>a</startupMessage><startupMessage>b</startupMessage>", {}},
        {"plain text", "<startupMessage>first\n\nsecond</startupMessage>", {L"first", L"second"}},
        {"CR LF line ends", "<startupMessage>first&#13;&#10;second&#13;&#10;&#13;&#10; </startupMessage>",
         {L"first", L"second", L" "}},
        {"non-ASCII text", "<startupMessage><![CDATA[Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC]]></startupMessage>",
         {std::wstring(L"Gr\u00FC\u00DF\u20AC")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const DeviceVariant variant : {0, 1}) {
            CDescriptorTable table;
            // Both variants load the text of variant 1's descriptor, so the variant number alone
            // decides whether the message is logged.
            const LoadRun run = LoadText(WithStartupMessage(ShippedDescriptor(1), c.element), variant, table);
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.lines, variant == 0 ? c.lines : std::vector<std::wstring>{});
        }
    }
}

// Probes each bound just inside and just outside an image of 0x20000 bytes. The sum of start and
// size must not wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and look valid. A section at
// 0x1FFF8 with 8 bytes ends exactly at 0x20000 and is still refused, so more than start plus size
// counts. Eleven version bytes at 0x1FFF6 end at 0x20001, one too far. With a version length of 0
// or less, the version address is not checked.
TEST(LoadDescriptor, RefusesSectionsTheImageCannotHold)
{
    // Replaces the shipped section, so the case's section is number 1. The cases with two sections
    // use TwoSections instead, where the shipped one contributes its 2 version bytes: 2 + 28 = 30
    // exceeds the limit of 29, which applies to the sum over all sections.
    const auto oneSection = [](const std::string& section) { return Edit(ShippedDescriptor(1), kShippedSection, section); };
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"section ends at the image's end", oneSection(SectionXml("0x10000", "0x10000", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")), {}},
        {"padded size ends at the image's end", oneSection(SectionXml("0x0", "0x1FFF1", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")), {}},
        {"size one byte too large", oneSection(SectionXml("0x0", "0x20001", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"last data report reaches past the end", oneSection(SectionXml("0x1FFF8", "0x8", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"32-bit wrap of start plus size", oneSection(SectionXml("0xFFFFFFF0", "0x20", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"vid field past the end", oneSection(SectionXml("0x0", "0x20000", "0x1FFFF", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"pid field past the end", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "2", "0xFFFFFFFF", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"checksum past the end", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFF")),
         {L"Error : Section 1 is outside the bin file"}},
        {"version bytes past the end", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "11", "0x1FFF2", "0x1FFF6", "0x1FFFE")),
         {L"Error : Section 1 is outside the bin file"}},
        {"no version bytes, address ignored", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "0", "0x1FFF2", "0xFFFFFFFF", "0x1FFFE")), {}},
        {"negative version length, address ignored", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "-4", "0x1FFF2", "0xFFFFFFFF", "0x1FFFE")), {}},
        {"29 version bytes", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "29", "0x1FFF2", "0x1FF00", "0x1FFFE")), {}},
        {"30 version bytes in one section", oneSection(SectionXml("0x0", "0x20000", "0x1FFF0", "30", "0x1FFF2", "0x1FF00", "0x1FFFE")),
         {L"Error : Version length 30 is more than 29"}},
        {"30 version bytes over two sections",
         TwoSections(SectionXml("0x10000", "0x100", "0x1FFF0", "28", "0x1FFF2", "0x1FF00", "0x1FFFE")),
         {L"Error : Version length 30 is more than 29"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDescriptorTable table = SentinelTable();
        const LoadRun run = LoadText(c.xml, 1, table);
        // An empty list of lines stands for success, so a case needs no separate flag for its
        // expected result.
        EXPECT_EQ(run.result, c.lines.empty());
        EXPECT_EQ(run.lines, c.lines);
        if (!c.lines.empty()) {
            EXPECT_EQ(table.m_nTimeout[1], 4321) << "the load stops before the debug values";
        }
    }
}

// The second section ends at 0x1FF00 + 0x200 = 0x20100, past the image's 0x20000 bytes. A section
// out of bounds leaves the table just as one with a missing attribute does: the first section
// stays and the debug values are not reached.
TEST(LoadDescriptor, ARefusedSecondSectionKeepsTheFirst)
{
    CDescriptorTable table = SentinelTable();
    const LoadRun run =
        LoadText(TwoSections(SectionXml("0x1FF00", "0x200", "0x1FFF0", "2", "0x1FFF2", "0x1FFF6", "0x1FFFE")), 1, table);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"Error : Section 2 is outside the bin file"});
    ExpectFields(table, 1, Step::Timeout, 1);
}

TEST(LoadDescriptor, BoundsFollowTheBinSizeThatWasRead)
{
    // A section that fits 0x20000 is refused once the bin size shrinks to 0x10000.
    CDescriptorTable table = SentinelTable();
    // The closing bracket in the search text picks out the bin element; the section's own size is
    // followed by another attribute, so it keeps 0x20000.
    const LoadRun run = LoadText(Edit(ShippedDescriptor(1), R"(size="0x20000">)", R"(size="0x10000">)"), 1, table);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"Error : Section 1 is outside the bin file"});
    // The new bin size remains in the table although the load failed, because it is written before
    // the sections are checked against it.
    EXPECT_EQ(table.m_nBinSize[1], 0x10000u);
}

} // namespace
} // namespace qx17
