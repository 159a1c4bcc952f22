#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace qx17 {
namespace {

constexpr std::uint32_t kBinSize = 0x20000;
constexpr std::uint32_t kVid = 0x1209;
constexpr std::uint32_t kPid = 0x0001;
// After the two start addresses and the size between them come vidAddr, pidAddr, verAddr, verLen
// and checksumAddr. The IDs and version lie inside the summed range, the first 0x1FFFE bytes; the
// checksum takes the two bytes left.
const BinSection kShippedSection{0x000000, 0x20000, 0x000000, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE};

using Lines = std::vector<std::wstring>;

struct Verdict {
    bool passed = false;
    Lines lines;
};

Verdict Verify(const std::vector<std::uint8_t>& image, const CDescriptorTable& table, bool debug = false,
               DeviceVariant variant = 0)
{
    const CBinBuffer buffer(image.data(), static_cast<std::int32_t>(image.size()));
    Verdict verdict;
    verdict.passed =
        VerifyBinImage(buffer, table, variant, debug, [&](const std::wstring& line) { verdict.lines.push_back(line); });
    return verdict;
}

// `binSize` is independent of the sections, so a test can pass the size check with an 8-byte image
// or ask for 0 bytes. Only slot 0 is filled, the one Verify() uses by default.
CDescriptorTable Table(std::vector<BinSection> sections, std::uint32_t binSize = kBinSize, std::uint32_t vid = kVid,
                       std::uint32_t pid = kPid)
{
    CDescriptorTable table;
    table.m_nVid[0] = vid;
    table.m_nPid[0] = pid;
    table.m_nBinSize[0] = binSize;
    table.m_sections[0] = std::move(sections);
    return table;
}

// Stores the low 16 bits of `value` high byte first: 0x1209 becomes 0x12, 0x09. Higher bits are
// dropped, and at() throws when a byte lies outside the image.
void PutWord(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t value)
{
    image.at(offset) = static_cast<std::uint8_t>(value >> 8);
    image.at(offset + 1) = static_cast<std::uint8_t>(value);
}

std::uint32_t SectionSum(const std::vector<std::uint8_t>& image, const BinSection& s)
{
    std::uint32_t sum = 0;
    // The last two bytes are left out of the sum. Size is unsigned, so without the test for more
    // than 2, a size of 0 or 1 would wrap in the subtraction and run the loop far past the image.
    for (std::uint32_t i = 0; s.size > 2 && i < s.size - 2; ++i) {
        sum += image.at(s.binStartAddr + i);
    }
    return sum & 0xFFFF;
}

// An image that passes against Table(sections): varied filler, then the IDs,
// the version bytes (taken in section order) and each section's checksum.
std::vector<std::uint8_t> GoodImage(const std::vector<BinSection>& sections, std::vector<std::uint8_t> version = {0x01, 0x26},
                                    std::uint32_t size = kBinSize)
{
    std::vector<std::uint8_t> image(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Runs on across the sections: with verLen 2 and then 1, the first takes version[0] and
    // version[1], the second version[2]. at() throws if `version` is too short.
    std::size_t v = 0;
    for (const BinSection& s : sections) {
        PutWord(image, s.vidAddr, kVid);
        PutWord(image, s.pidAddr, kPid);
        for (std::int32_t i = 0; i < s.verLen; ++i) {
            image.at(s.verAddr + static_cast<std::uint32_t>(i)) = version.at(v++);
        }
    }
    // A second pass, because IDs and version bytes count towards the sums: a checksum written
    // before they are all in place could be stale.
    for (const BinSection& s : sections) {
        PutWord(image, s.checksumAddr, SectionSum(image, s));
    }
    return image;
}

// `stored` is the word read from the image and `sum` the total of its bytes. So "requeset"
// introduces the stored value here, whereas in the size and ID lines it introduces the
// descriptor's.
std::wstring ChecksumLine(int section, unsigned stored, unsigned sum)
{
    wchar_t text[200];
    std::swprintf(text, 200, L"Error : Section %d Checksum error, requeset 0x%04x, bin file is 0x%04x", section, stored,
                  sum);
    return text;
}

TEST(VerifyBinImage, AGoodImagePassesWithOrWithoutTheVersionLine)
{
    const auto image = GoodImage({kShippedSection});
    const Verdict quiet = Verify(image, Table({kShippedSection}));
    EXPECT_TRUE(quiet.passed);
    EXPECT_EQ(quiet.lines, (Lines{L"Verify bin file", L"Bin verify passed"}));

    const Verdict debug = Verify(image, Table({kShippedSection}), true);
    EXPECT_TRUE(debug.passed);
    EXPECT_EQ(debug.lines, (Lines{L"Verify bin file", L"Bin version : 01.26", L"Bin verify passed"}));
}

// Each failure logs "Verify bin file" and exactly one line: the first check
// that fails, with its arguments in the documented order.
struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> image;
    CDescriptorTable table;
    std::wstring line;
};

std::vector<FailureCase> FailureCases()
{
    const auto good = GoodImage({kShippedSection});
    const auto table = Table({kShippedSection});
    // Equals the checksum word inside `good`, since the sum leaves that word out.
    const std::uint32_t stored = SectionSum(good, kShippedSection);
    std::vector<FailureCase> cases;

    auto longer = good;
    longer.push_back(0xFF);
    cases.push_back({"one byte too long", longer, table,
                     L"Error : Bin size error, requeset 0x020000, bin file is 0x020001"});

    auto shorter = good;
    shorter.pop_back();
    cases.push_back({"one byte too short", shorter, table,
                     L"Error : Bin size error, requeset 0x020000, bin file is 0x01ffff"});

    cases.push_back({"empty buffer", {}, table, L"Error : Bin size error, requeset 0x020000, bin file is 0x000000"});

    auto vidAndChecksum = good;
    PutWord(vidAndChecksum, 0x1FFF0, 0x1309);
    PutWord(vidAndChecksum, 0x1FFFE, stored ^ 0x5555);
    cases.push_back({"wrong vid and wrong checksum: only the vid", vidAndChecksum, table,
                     L"Error : Device vid error, requeset 0x1209, bin file is 0x1309"});

    auto swapped = good;
    // Swapped bytes add up to the same, 0x12 + 0x09 = 0x1B either way, so the checksum stays right
    // and only the ID comparison can catch this.
    PutWord(swapped, 0x1FFF0, 0x0912);
    cases.push_back({"vid stored low byte first", swapped, table,
                     L"Error : Device vid error, requeset 0x1209, bin file is 0x0912"});

    // The low 16 bits of 0x11209 are 0x1209, the word in the image, so the refusal shows that the
    // descriptor's value is not cut to 16 bits before comparing.
    cases.push_back({"descriptor vid above 16 bits never matches", good, Table({kShippedSection}, kBinSize, 0x11209),
                     L"Error : Device vid error, requeset 0x11209, bin file is 0x1209"});

    auto pid = good;
    PutWord(pid, 0x1FFF2, 0x0002);
    cases.push_back({"wrong pid", pid, table, L"Error : Device PID error, requeset 0x0001, bin file is 0x0002"});

    auto unreadByte = good;
    // This byte lies between the PID and the version, in no field, yet it is summed. Its filler is
    // 0xAF, so adding 1 does not wrap it and the sum grows by exactly 1.
    unreadByte[0x1FFF4] = static_cast<std::uint8_t>(unreadByte[0x1FFF4] + 1);
    cases.push_back({"byte 0x1FFF4 changed: stored first, new sum second", unreadByte, table,
                     ChecksumLine(0, stored, (stored + 1) & 0xFFFF)});

    auto unreadByte2 = good;
    unreadByte2[0x1FFF8] = static_cast<std::uint8_t>(unreadByte2[0x1FFF8] - 1);
    cases.push_back({"byte 0x1FFF8 changed", unreadByte2, table, ChecksumLine(0, stored, (stored - 1) & 0xFFFF)});

    auto firstByte = good;
    firstByte[0] = static_cast<std::uint8_t>(firstByte[0] + 0x10);
    cases.push_back({"first byte changed", firstByte, table, ChecksumLine(0, stored, (stored + 0x10) & 0xFFFF)});

    // Two sections; the second one's checksum is wrong: its index is 1.
    const BinSection low{0x00000, 0x10000, 0, 0x0FFF0, 0x0FFF2, 0x0FFF6, 2, 0x0FFFE};
    // Field addresses count from the start of the image, not of the section: this vid is at
    // 0x1FFF0, not 0xFFF0. The single version byte is 0x7F, the third in the list.
    const BinSection high{0x10000, 0x10000, 0x10000, 0x1FFF0, 0x1FFF2, 0x1FFF6, 1, 0x1FFFE};
    auto two = GoodImage({low, high}, {0x01, 0x26, 0x7F});
    const std::uint32_t highSum = SectionSum(two, high);
    // The addition can pass 0xFFFF; PutWord() then drops the carry, as the mask in the expected
    // line does.
    PutWord(two, 0x1FFFE, highSum + 2);
    cases.push_back({"second section's checksum", two, Table({low, high}),
                     ChecksumLine(1, (highSum + 2) & 0xFFFF, highSum)});
    return cases;
}

TEST(VerifyBinImage, EachFailureLogsOnlyItsFirstFailingCheck)
{
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        // Debug is on, so comparing the whole log also checks that a refused image gets no version
        // line.
        const Verdict verdict = Verify(c.image, c.table, true);
        EXPECT_FALSE(verdict.passed);
        EXPECT_EQ(verdict.lines, (Lines{L"Verify bin file", c.line}));
    }
}

TEST(VerifyBinImage, ChecksumOfASmallSectionWrapsModulo65536)
{
    // Section of 4 bytes FF 01 | checksum; vid and pid behind it.
    const BinSection small{0, 4, 0, 4, 6, 0, 0, 2};
    // The summed bytes give 0xFF + 0x01 = 0x0100, stored as 01 00. The section covers 4 of the 8
    // bytes, so the vid 12 09 and pid 00 01 are read from outside it and not summed.
    std::vector<std::uint8_t> image{0xFF, 0x01, 0x01, 0x00, 0x12, 0x09, 0x00, 0x01};
    EXPECT_TRUE(Verify(image, Table({small}, 8)).passed);

    image[2] = 0x00;
    const Verdict wrong = Verify(image, Table({small}, 8));
    EXPECT_FALSE(wrong.passed);
    EXPECT_EQ(wrong.lines.back(), L"Error : Section 0 Checksum error, requeset 0x0000, bin file is 0x0100");

    // A section of 2 bytes or less sums nothing: the stored value must be 0.
    const BinSection tiny{0, 2, 0, 4, 6, 0, 0, 2};
    std::vector<std::uint8_t> zero{0xFF, 0xFF, 0x00, 0x00, 0x12, 0x09, 0x00, 0x01};
    EXPECT_TRUE(Verify(zero, Table({tiny}, 8)).passed);

    // The sum itself goes far past 16 bits over a whole image of 0xFF bytes.
    std::vector<std::uint8_t> full(kBinSize, 0xFF);
    PutWord(full, 0x1FFF0, kVid);
    PutWord(full, 0x1FFF2, kPid);
    // 131066 bytes of 0xFF plus ID bytes that add up to 28 make 33421858, whose low 16 bits are
    // 0xFA22.
    const std::uint32_t sum = SectionSum(full, kShippedSection);
    PutWord(full, 0x1FFFE, sum);
    EXPECT_TRUE(Verify(full, Table({kShippedSection})).passed);
}

TEST(VerifyBinImage, VersionTextJoinsEverySectionsBytes)
{
    const BinSection noVersion{0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, 0, 0x1FFFE};
    const Verdict empty = Verify(GoodImage({noVersion}, {}), Table({noVersion}), true);
    EXPECT_TRUE(empty.passed);
    EXPECT_EQ(empty.lines, (Lines{L"Verify bin file", L"Bin version : ", L"Bin verify passed"}));

    const BinSection low{0x00000, 0x10000, 0, 0x0FFF0, 0x0FFF2, 0x0FFF6, 2, 0x0FFFE};
    const BinSection high{0x10000, 0x10000, 0x10000, 0x1FFF0, 0x1FFF2, 0x1FFF6, 1, 0x1FFFE};
    // Version bytes are joined in table order, two hex digits each, with nothing to mark where one
    // section's bytes end.
    const Verdict two = Verify(GoodImage({low, high}, {0x01, 0x26, 0x7F}), Table({low, high}), true);
    EXPECT_TRUE(two.passed);
    EXPECT_EQ(two.lines, (Lines{L"Verify bin file", L"Bin version : 01.26.7F", L"Bin verify passed"}));

    // A negative verLen adds nothing, like 0.
    const BinSection negative{0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, -3, 0x1FFFE};
    // verLen is signed, so the loop in GoodImage() does not run for -3. Taken as unsigned by the
    // verifier, it would become a huge length and be refused.
    const Verdict neg = Verify(GoodImage({negative}, {}), Table({negative}), true);
    EXPECT_TRUE(neg.passed);
    EXPECT_EQ(neg.lines.at(1), L"Bin version : ");
}

// Descriptors whose fields reach past the image fail with a line naming the
// field and are never read (the ASan build makes any stray read fatal).
TEST(VerifyBinImage, FieldsOutsideTheBufferFailInsteadOfBeingRead)
{
    struct Case {
        BinSection section;
        std::wstring line;
    };
    // Each case damages one field in a copy of the shipped section, so its line can only come from
    // that field.
    auto with = [](auto change) {
        BinSection s = kShippedSection;
        change(s);
        return s;
    };
    // The reported length is 2 for a word, size - 2 for the summed bytes and verLen for the
    // version. A start of 3 is the smallest that overruns: 3 + 131070 is one more than 131072.
    // Near the top of the range, address plus length would wrap in 32 bits (0xFFFFFFFE + 2 = 0),
    // and those cases must be refused too.
    const std::vector<Case> cases{
        {with([](BinSection& s) { s.vidAddr = 0x1FFFF; }),
         L"Error : Section 0 vidAddr 0x01ffff, length 2, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.vidAddr = 0xFFFFFFFF; }),
         L"Error : Section 0 vidAddr 0xffffffff, length 2, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.pidAddr = 0x20000; }),
         L"Error : Section 0 pidAddr 0x020000, length 2, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.checksumAddr = 0xFFFFFFFE; }),
         L"Error : Section 0 checksumAddr 0xfffffffe, length 2, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.binStartAddr = 3; }),
         L"Error : Section 0 binStartAddr 0x000003, length 131070, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.size = 0xFFFFFFFF; }),
         L"Error : Section 0 binStartAddr 0x000000, length 4294967293, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.binStartAddr = 0xFFFFFFFF; }),
         L"Error : Section 0 binStartAddr 0xffffffff, length 131070, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.verAddr = 0x1FFFF; }),
         L"Error : Section 0 verAddr 0x01ffff, length 2, is outside the bin file of 0x020000 bytes"},
        {with([](BinSection& s) { s.verLen = std::numeric_limits<std::int32_t>::max(); }),
         L"Error : Section 0 verAddr 0x01fff6, length 2147483647, is outside the bin file of 0x020000 bytes"},
    };
    // Built from the intact section, since GoodImage() itself would throw on some of the damaged
    // addresses.
    const auto image = GoodImage({kShippedSection});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        const Verdict verdict = Verify(image, Table({c.section}), true);
        EXPECT_FALSE(verdict.passed);
        EXPECT_EQ(verdict.lines, (Lines{L"Verify bin file", c.line}));
    }

    // An empty buffer against a descriptor that asks for no bytes at all still
    // has a section whose vid can't be read.
    const Verdict empty = Verify({}, Table({kShippedSection}, 0));
    EXPECT_FALSE(empty.passed);
    EXPECT_EQ(empty.lines.back(),
              L"Error : Section 0 vidAddr 0x01fff0, length 2, is outside the bin file of 0x000000 bytes");
}

TEST(VerifyBinImage, AnUnknownVariantIsRefused)
{
    // The ID arrays of the table have two slots, so 2 is the first index past them and must be
    // refused before it is used.
    const Verdict verdict = Verify(GoodImage({kShippedSection}), Table({kShippedSection}), false, 2);
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines, (Lines{L"Verify bin file", L"Error : Unknown device variant 2"}));
}

TEST(LoadBinImage, ReportsMissingAndUnloadableResourcesAndKeepsTheBufferOnEmptyOnes)
{
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const std::vector<std::uint8_t> other{9, 8};
    CResourceStore store;
    store.Add(kResourceTypeBin, kVariantResourceIds[1].image, bytes);
    Lines lines;
    auto log = [&](const std::wstring& line) { lines.push_back(line); };

    CBinBuffer buffer;
    EXPECT_FALSE(LoadBinImage(store, 0, buffer, log));
    EXPECT_EQ(lines, (Lines{L"Can't find bin resource"}));
    EXPECT_TRUE(buffer.Empty());

    lines.clear();
    EXPECT_TRUE(LoadBinImage(store, 1, buffer, log));
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(buffer.Size(), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + 3), bytes);
    EXPECT_NE(buffer.Data(), bytes.data()); // a private copy

    store.AddUnloadable(kResourceTypeBin, kVariantResourceIds[0].image);
    EXPECT_FALSE(LoadBinImage(store, 0, buffer, log));
    EXPECT_EQ(lines, (Lines{L"Can't load bin resource"}));
    EXPECT_EQ(buffer.Size(), 3);

    lines.clear();
    store.Add(kResourceTypeBin, kVariantResourceIds[0].image, std::span<const std::uint8_t>());
    EXPECT_TRUE(LoadBinImage(store, 0, buffer, log));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(buffer.Size(), 3);

    CBinBuffer fresh;
    EXPECT_TRUE(LoadBinImage(store, 0, fresh, log));
    EXPECT_TRUE(fresh.Empty());
    CDescriptorTable table = Table({kShippedSection});
    lines.clear();
    EXPECT_FALSE(VerifyBinImage(fresh, table, 0, false, log));
    EXPECT_EQ(lines.back(), L"Error : Bin size error, requeset 0x020000, bin file is 0x000000");

    store.Add(kResourceTypeBin, kVariantResourceIds[0].image, other);
    lines.clear();
    EXPECT_FALSE(LoadBinImage(store, 5, buffer, log));
    EXPECT_EQ(lines, (Lines{L"Can't find bin resource"}));
}

// An ASSERT that fails in here leaves only this helper; the calling test goes on.
void ExpectShippedImagesPass(const CResourceStore& store)
{
    // Shared by the whole loop: each LoadDescriptor() call fills its variant's slot and keeps the
    // other, which the ID comparison after the loop relies on.
    CDescriptorTable table;
    for (DeviceVariant v = 0; v < kVariantCount; ++v) {
        SCOPED_TRACE(v);
        Lines lines;
        auto log = [&](const std::wstring& line) { lines.push_back(line); };
        ASSERT_TRUE(LoadDescriptor(store, v, table, log));
        lines.clear();
        CBinBuffer buffer;
        ASSERT_TRUE(LoadBinImage(store, v, buffer, log));
        EXPECT_EQ(buffer.Size(), 0x20000);
        EXPECT_TRUE(VerifyBinImage(buffer, table, v, true, log));
        EXPECT_EQ(lines, (Lines{L"Verify bin file", L"Bin version : 01.26", L"Bin verify passed"}));
    }
    EXPECT_EQ(table.m_nVid, (std::array<std::uint32_t, 2>{0x1209, 0x1209}));
    EXPECT_EQ(table.m_nPid, (std::array<std::uint32_t, 2>{0x0001, 0x0002}));
}

TEST(ShippedImages, PassAgainstTheShippedDescriptors)
{
    const auto xml0 = test::ReadBytes(test::ShippedDescriptorPath(0));
    const auto bin0 = test::ReadBytes(test::ShippedImagePath(0));
    const auto xml1 = test::ReadBytes(test::ShippedDescriptorPath(1));
    const auto bin1 = test::ReadBytes(test::ShippedImagePath(1));
    CResourceStore store;
    store.Add(kResourceTypeXml, kVariantResourceIds[0].descriptor, xml0);
    store.Add(kResourceTypeBin, kVariantResourceIds[0].image, bin0);
    store.Add(kResourceTypeXml, kVariantResourceIds[1].descriptor, xml1);
    store.Add(kResourceTypeBin, kVariantResourceIds[1].image, bin1);
    ExpectShippedImagesPass(store);

    // Each variant's image is refused by the other variant's descriptor.
    CDescriptorTable table;
    Lines lines;
    auto log = [&](const std::wstring& line) { lines.push_back(line); };
    ASSERT_TRUE(LoadDescriptor(store, 1, table, log));
    const CBinBuffer image0(bin0.data(), static_cast<std::int32_t>(bin0.size()));
    lines.clear();
    EXPECT_FALSE(VerifyBinImage(image0, table, 1, false, log));
    EXPECT_EQ(lines.back(), L"Error : Device PID error, requeset 0x0002, bin file is 0x0001");
}

// Runs the same checks without ReadSourceFile(), so QX17_SOURCE_DIR plays no part.
TEST(ShippedImages, PassFromTheEmbeddedStore)
{
    ExpectShippedImagesPass(CResourceStore::Embedded());
}

} // namespace
} // namespace qx17
