/*
 * Pins down, byte for byte, the 33-byte reports exchanged with the boot loader and the small rules
 * around them. Helpers build expected reports from their leading bytes, and tables of cases
 * compare these with what the protocol functions return. The cases follow an update's traffic:
 * commands and data going out, replies being judged, version bytes being cut from a reply and
 * turned into text, and block numbers advancing from one data report to the next. No device or
 * shared state is involved, so the tests can run in any order.
 */
#include "protocol/boot_report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qx17 {
namespace {

BootReport Report(std::initializer_list<std::uint8_t> head)
{
    // The braces zero the whole report, so a case lists bytes only up to its last nonzero one.
    BootReport report{};
    std::size_t i = 0;
    for (const std::uint8_t b : head) {
        // at() throws when a case lists more bytes than a report holds, so a miscounted table row
        // fails its test instead of writing past the end.
        report.at(i++) = b;
    }
    return report;
}

// A reply whose bytes 1 to 4 are given; byte 0 and the rest are zero.
BootReport Reply(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
{
    return Report({0x00, b1, b2, b3, b4});
}

TEST(BootReport, CommandReportsAreHeaderCodeAndZeros)
{
    const struct {
        BootCommand command;
        std::uint8_t code;
    } cases[] = {{BootCommand::Start, 0xC4},
                 {BootCommand::GetVersion, 0xC4},
                 {BootCommand::Erase, 0xC1},
                 {BootCommand::Data, 0xC2},
                 {BootCommand::End, 0xC3}};
    for (const auto& c : cases) {
        // The cast makes a failure print the code as a number, such as 196 for 0xC4; a uint8_t
        // would print as a character.
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(BuildCommandReport(c.command), Report({0x00, 0x55, 0x4F, c.code}));
    }
    // Start and GetVersion are the same bytes on the wire, so a device cannot tell them apart;
    // only the caller's BootCommand value does.
    EXPECT_EQ(BuildCommandReport(BootCommand::Start), BuildCommandReport(BootCommand::GetVersion));
}

// Layout under test: header and code in bytes 0 to 3, address in 4 to 7, block in 8 and 9, payload
// in 10 to 25, zeros in 26 to 30, checksum in 31 and 32. Numbers go high byte first. The checksum
// adds up the payload alone: 1 + 2 + ... + 16 = 136 = 0x0088, and 16 * 255 = 4080 = 0x0FF0,
// whatever the address and block are.
TEST(BootReport, DataReportsByteForByte)
{
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) {
        // Sixteen different values expose a shifted or swapped payload byte, which a uniform
        // payload would hide.
        counting[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xFF);
    const std::array<std::uint8_t, 16> zeros{};

    const struct {
        const char* name;
        std::uint32_t address;
        std::uint16_t block;
        std::array<std::uint8_t, 16> payload;
        BootReport expected;
    } cases[] = {
        {"first report", 0x00000000, 0, zeros, Report({0x00, 0x55, 0x4F, 0xC2})},
        {"last report of the shipped image", 0x0001FFF0, 63, counting,
         Report({0x00, 0x55, 0x4F, 0xC2, 0x00, 0x01, 0xFF, 0xF0, 0x00, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                 14, 15, 16, 0, 0, 0, 0, 0, 0x00, 0x88})},
        {"all 0xFF, every address byte and block byte in place", 0x12345678, 0xABCD, ones,
         Report({0x00, 0x55, 0x4F, 0xC2, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x0F, 0xF0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildDataReport(c.address, c.block, c.payload), c.expected);
    }
}

// A reply carries 0x55, 0x49 and a code whose low digit matches the command sent: 0xC1 is answered
// by 0xF1 (accepted) or 0xE1 (refused). A code belonging to another command is Unknown, not
// Refused. Byte 4 must be zero for Erase, but is ignored for GetVersion, where it holds the first
// version byte.
TEST(BootReport, ClassificationFollowsTheComparedBytesOnly)
{
    const BootCommand S = BootCommand::Start;
    const BootCommand G = BootCommand::GetVersion;
    const BootCommand E = BootCommand::Erase;
    const BootCommand D = BootCommand::Data;
    const BootCommand N = BootCommand::End;
    const ReplyStatus A = ReplyStatus::Accepted;
    const ReplyStatus R = ReplyStatus::Refused;
    const ReplyStatus U = ReplyStatus::Unknown;
    const struct {
        const char* name;
        BootCommand sent;
        BootReport reply;
        ReplyStatus expected;
    } cases[] = {
        {"start accepted", S, Reply(0x55, 0x49, 0xF4, 0x00), A},
        {"start refused", S, Reply(0x55, 0x49, 0xE4, 0x00), R},
        {"get version accepted with a first version byte of 1", G, Reply(0x55, 0x49, 0xF4, 0x01), A},
        {"get version refused, byte 4 ignored", G, Reply(0x55, 0x49, 0xE4, 0x7F), R},
        {"erase accepted", E, Reply(0x55, 0x49, 0xF1, 0x00), A},
        {"erase refused", E, Reply(0x55, 0x49, 0xE1, 0x00), R},
        {"erase with byte 4 set", E, Reply(0x55, 0x49, 0xF1, 0x01), U},
        {"erase refusal with byte 4 set", E, Reply(0x55, 0x49, 0xE1, 0x01), U},
        {"data accepted", D, Reply(0x55, 0x49, 0xF2, 0x00), A},
        {"data refused", D, Reply(0x55, 0x49, 0xE2, 0x00), R},
        {"data answered with erase's acceptance", D, Reply(0x55, 0x49, 0xF1, 0x00), U},
        {"end accepted", N, Reply(0x55, 0x49, 0xF3, 0x00), A},
        {"end refused", N, Reply(0x55, 0x49, 0xE3, 0x00), R},
        {"end answered with start's acceptance", N, Reply(0x55, 0x49, 0xF4, 0x00), U},
        {"start answered with end's acceptance", S, Reply(0x55, 0x49, 0xF3, 0x00), U},
        {"the command marker echoed back", S, Reply(0x55, 0x4F, 0xF4, 0x00), U},
        {"wrong sync byte", E, Reply(0x54, 0x49, 0xF1, 0x00), U},
        {"byte 0 is not examined", E, Report({0xAB, 0x55, 0x49, 0xF1, 0x00}), A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyReply(c.sent, c.reply), c.expected);
    }

    for (const BootCommand command : {S, G, E, D, N}) {
        EXPECT_EQ(ClassifyReply(command, BootReport{}), U) << "a reply of zeros";
        // Trailing bytes past the compared range never change the verdict.
        BootReport noisy = Reply(0x55, 0x49, AcceptanceCode(command), 0x00);
        // Starts at 5 because byte 4 is still compared for some commands; noise there would turn
        // an accepted erase into Unknown.
        for (std::size_t i = 5; i < noisy.size(); ++i) {
            noisy[i] = 0xA5;
        }
        EXPECT_EQ(ClassifyReply(command, noisy), A);
    }
}

TEST(BootReport, VersionBytesComeFromByteFourInSectionOrder)
{
    BootReport reply = Reply(0x55, 0x49, 0xF4, 0x01);
    for (std::size_t i = 5; i < reply.size(); ++i) {
        // Each byte holds its own index, so an expected value of 6 below means byte 6 of the
        // reply.
        reply[i] = static_cast<std::uint8_t>(i);
    }
    reply[5] = 0x1A;
    auto section = [](std::int32_t verLen) {
        BinSection s;
        s.verLen = verLen;
        return s;
    };
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(ExtractVersionBytes(reply, {section(2)}), (Bytes{0x01, 0x1A}));
    // The second section continues where the first stopped: bytes 4 and 5, then byte 6.
    EXPECT_EQ(ExtractVersionBytes(reply, {section(2), section(1)}), (Bytes{0x01, 0x1A, 6}));
    EXPECT_EQ(ExtractVersionBytes(reply, {section(0), section(0)}), Bytes{});
    EXPECT_EQ(ExtractVersionBytes(reply, {section(0), section(2)}), (Bytes{0x01, 0x1A}));
    EXPECT_EQ(ExtractVersionBytes(reply, {}), Bytes{});
    // A negative length neither adds bytes nor moves the next section backwards.
    EXPECT_EQ(ExtractVersionBytes(reply, {section(-3), section(2)}), (Bytes{0x01, 0x1A}));

    // Asking for more than the reply holds gives bytes 4 to 32 and no more.
    Bytes all(reply.begin() + 4, reply.end());
    // 29 is the exact fit, 33 bytes less the 4 before the version; 30 is the first length that
    // must be cut.
    EXPECT_EQ(ExtractVersionBytes(reply, {section(29)}), all);
    EXPECT_EQ(ExtractVersionBytes(reply, {section(30)}), all);
    // The first section takes bytes 4 to 23, the second gets only the 9 left, and the third none.
    EXPECT_EQ(ExtractVersionBytes(reply, {section(20), section(20), section(5)}), all);
    // Adding this length to the start offset in 32-bit signed arithmetic would overflow, so the
    // limit must hold without such a sum.
    EXPECT_EQ(ExtractVersionBytes(reply, {section(std::numeric_limits<std::int32_t>::max())}), all);
}

TEST(BootReport, VersionTextIsUpperCaseHexJoinedByDots)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        std::wstring text;
    } cases[] = {
        {{}, L""},
        {{0x01, 0x1A}, L"01.1A"},
        {{0x01, 0x26}, L"01.26"},
        {{0x00}, L"00"},
        {{0xAB, 0xCD, 0xEF}, L"AB.CD.EF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatVersionText(c.bytes), c.text);
    }
}

TEST(BootReport, BlockNumbersWrapAtTheBlockCount)
{
    std::vector<std::uint16_t> numbers;
    std::uint16_t block = 0;
    for (int i = 0; i < 130; ++i) {
        // Stored before advancing, so numbers[i] is the block of report i; 130 reports cover the
        // wraps at 64 and 128.
        numbers.push_back(block);
        block = NextBlockNumber(block, 64);
    }
    EXPECT_EQ(numbers[63], 63); // the 64th report
    EXPECT_EQ(numbers[64], 0);  // the 65th
    EXPECT_EQ(numbers[129], 1);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], i % 64);
    }

    for (const std::int32_t count : {0, 1}) {
        EXPECT_EQ(NextBlockNumber(0, count), 0);
        // A block already past the count also returns to 0, so the wrap cannot be a test for
        // equality alone.
        EXPECT_EQ(NextBlockNumber(5, count), 0);
    }
    EXPECT_EQ(NextBlockNumber(0, 2), 1);
    EXPECT_EQ(NextBlockNumber(1, 2), 0);
    // Compared as unsigned: a negative count never stops the count, which
    // wraps only at 65536.
    EXPECT_EQ(NextBlockNumber(100, -1), 101);
    EXPECT_EQ(NextBlockNumber(0xFFFF, -1), 0);
    // 65536 is the largest count that 16-bit block numbers can fill: 0xFFFF is still used, and the
    // step after it gives 0.
    EXPECT_EQ(NextBlockNumber(0xFFFF, 0x10000), 0);
    EXPECT_EQ(NextBlockNumber(0xFFFE, 0x10000), 0xFFFF);
}

} // namespace
} // namespace qx17
