// The data reports of a download, in the order they go out, and the bar's
// position each one leaves once accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "protocol/data_walk.h"

namespace qx17 {
namespace {

// Checks how a download image is cut into 16-byte reports: their order, address, block number and
// bar position, and which sections fit the image. The tests build an image and section list, run
// them through Walk, which gathers the reports handed to its callback, and compare the result with
// worked values. The bar's range is fixed at 1000 here. Payloads point into the image, so it must
// outlive the gathered chunks.
struct Walked {
    std::vector<DataChunk> chunks;
    bool complete = false;
};

// The chunk is stored before the callback answers, so the refused one is recorded too: stopAfter 3
// leaves three chunks. The default SIZE_MAX is never reached.
Walked Walk(const std::vector<std::uint8_t>& image, const std::vector<BinSection>& sections,
            std::int32_t blockCount, std::size_t stopAfter = SIZE_MAX)
{
    Walked walked;
    walked.complete = WalkDataReports(image, sections, blockCount, 1000.0, [&](const DataChunk& chunk) {
        walked.chunks.push_back(chunk);
        return walked.chunks.size() < stopAfter;
    });
    return walked;
}

BinSection Section(std::uint32_t binStart, std::uint32_t size, std::uint32_t mcuStart = 0)
{
    BinSection section;
    section.binStartAddr = binStart;
    section.size = size;
    section.mcuStartAddr = mcuStart;
    return section;
}

// The bytes wrap after 255, so contents repeat every 256 bytes; the tests therefore tell payloads
// apart by pointer, not by value.
std::vector<std::uint8_t> Counting(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    std::iota(image.begin(), image.end(), std::uint8_t{0});
    return image;
}

// The shipped descriptors: one section over the whole 128 KiB image, 64 blocks.
TEST(DataWalk, TheShippedImageMovesTheBarAsTheDialogShowsIt)
{
    const std::vector<std::uint8_t> image = Counting(0x20000);
    const Walked walked = Walk(image, {Section(0, 0x20000)}, 64);
    ASSERT_TRUE(walked.complete);
    ASSERT_EQ(walked.chunks.size(), 8192U);
    // Each report adds 1000 / 8192, about 0.122: eight make 0.98, shown as 0, and nine make 1.10,
    // shown as 1.
    EXPECT_EQ(static_cast<int>(walked.chunks[7].position), 0);
    EXPECT_EQ(static_cast<int>(walked.chunks[8].position), 1);
    EXPECT_EQ(static_cast<int>(walked.chunks[4095].position), 500);
    // Exact equality holds because 1000 / 8192 has a power of two as divisor, so the sums carry no
    // rounding error.
    EXPECT_EQ(walked.chunks.back().position, 1000.0);
    EXPECT_EQ(walked.chunks.back().address, 0x1FFF0U);
    for (std::size_t i = 0; i < walked.chunks.size(); ++i) {
        ASSERT_EQ(walked.chunks[i].block, i % 64) << i;
        ASSERT_EQ(walked.chunks[i].payload.data(), image.data() + i * 16) << i;
    }
}

TEST(DataWalk, SectionsShareTheBarEquallyAndStartTheirBlocksAgain)
{
    const std::vector<std::uint8_t> image = Counting(0x400);
    const Walked walked = Walk(image, {Section(0, 0x100, 0x8000), Section(0x100, 0x300, 0x9000)}, 64);
    ASSERT_EQ(walked.chunks.size(), 64U);
    // Each section gets 500 of the 1000: 16 reports of 31.25 in the first, 48 of about 10.42 in
    // the second.
    EXPECT_EQ(walked.chunks[0].position, 31.25);
    EXPECT_EQ(walked.chunks[15].position, 500.0);
    EXPECT_EQ(walked.chunks[15].address, 0x80F0U);
    EXPECT_EQ(walked.chunks[16].address, 0x9000U);
    EXPECT_EQ(walked.chunks[16].block, 0U);
    EXPECT_EQ(walked.chunks[16].payload.data(), image.data() + 0x100);
    // 500 / 48 has no exact binary form, hence the tolerance here and on the final position.
    EXPECT_NEAR(walked.chunks[16].position - walked.chunks[15].position, 500.0 / 48, 1e-9);
    EXPECT_NEAR(walked.chunks.back().position, 1000.0, 1e-9);
}

// The last report of a section of 40 bytes carries 8 bytes past its end, and
// the bar passes its range, as a section no multiple of the payload always did.
TEST(DataWalk, ASectionOfNoWholePayloadsReadsOnAndPassesTheRange)
{
    const std::vector<std::uint8_t> image = Counting(48);
    const Walked walked = Walk(image, {Section(0, 40)}, 64);
    ASSERT_EQ(walked.chunks.size(), 3U);
    EXPECT_EQ(walked.chunks[2].payload.data(), image.data() + 32);
    // The step comes from the true size, 1000 * 16 / 40 = 400, while the count rounds up to three
    // reports.
    EXPECT_EQ(walked.chunks[2].position, 1200.0);
}

TEST(DataWalk, BlockNumbersWrapAtTheBlockCountAndStayZeroBelowTwo)
{
    const std::vector<std::uint8_t> image = Counting(0x100);
    const Walked three = Walk(image, {Section(0, 0x60)}, 3);
    std::vector<std::uint16_t> blocks;
    for (const DataChunk& chunk : three.chunks)
        blocks.push_back(chunk.block);
    EXPECT_EQ(blocks, (std::vector<std::uint16_t>{0, 1, 2, 0, 1, 2}));
    // The loop keeps the temporary Walked alive, since its range refers to a member of it.
    for (const DataChunk& chunk : Walk(image, {Section(0, 0x40)}, 1).chunks)
        EXPECT_EQ(chunk.block, 0U);
}

TEST(DataWalk, StopsAtTheFirstReportNotTakenAndSaysSo)
{
    const std::vector<std::uint8_t> image = Counting(0x100);
    const Walked walked = Walk(image, {Section(0, 0x100)}, 64, 3);
    EXPECT_FALSE(walked.complete);
    EXPECT_EQ(walked.chunks.size(), 3U);
}

TEST(DataWalk, EmptySectionsAndNoSectionsSendNothing)
{
    const std::vector<std::uint8_t> image = Counting(0x20);
    EXPECT_TRUE(Walk(image, {}, 64).complete);
    EXPECT_TRUE(Walk(image, {}, 64).chunks.empty());
    EXPECT_TRUE(Walk(image, {Section(0, 0)}, 64).chunks.empty());
}

struct FitCase {
    std::uint32_t binStart;
    std::uint32_t size;
    std::uint64_t imageSize;
    bool fits;
};

TEST(DataWalk, ASectionFitsWhenItsWholeReportsDo)
{
    // Sizes round up to whole reports: 0x1FFF1 becomes 0x20000, which fits from 0 but not from
    // 0x10. An empty section may start at the image's end, not beyond it. In the last case a
    // 32-bit sum would wrap to 0x10 and seem to fit.
    const FitCase cases[] = {
        {0, 0x20000, 0x20000, true},    {0, 0x1FFF1, 0x20000, true},  {0x10, 0x1FFF0, 0x20000, true},
        {0x10, 0x1FFF1, 0x20000, false}, {0x20000, 0, 0x20000, true}, {0x20001, 0, 0x20000, false},
        {0xFFFFFFF0, 0x20, 0x20000, false},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(DataReportsFitImage(Section(c.binStart, c.size), c.imageSize), c.fits)
            << c.binStart << "+" << c.size << " in " << c.imageSize;
    }
}

} // namespace
} // namespace qx17
