// The boot loader's exchanges against the simulated controller's faults: each
// ends as a typed value, with the attempts it took and the lines it logged.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/boot_loader.h"
#include "sim/fault_script.h"
#include "sim/sim_platform.h"

namespace qx17 {
namespace {

// Short enough for the silent and stalled cases to take little time, long
// enough for an answering controller under the sanitizers.
constexpr std::uint32_t kTimeoutMs = 150;
constexpr std::int32_t kAttempts = 3;

enum class Operation { Greet, Erase, WriteData, ReadVersion, End };

struct ExchangeCase {
    const char* name;
    Operation operation;
    const char* script;
    ExchangeEnd end;
    std::uint32_t attempts;
    std::vector<std::wstring> lines;
    std::wstring gaveUpLine;
};

std::ostream& operator<<(std::ostream& out, const ExchangeCase& c)
{
    return out << c.name;
}

class BootLoaderExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
protected:
    BootLoaderExchangeTest()
    {
        m_descriptors.m_nRetryCount[0] = kAttempts;
        // Two version bytes at the start of the reply, as the shipped descriptors place them.
        BinSection section;
        section.size = static_cast<std::uint32_t>(kSimFlashSize);
        section.verLen = 2;
        m_descriptors.m_sections[0] = {section};
        m_flash.assign(kSimFlashSize, 0x3C);
        m_flash[kSimVersionOffset] = 0x01;
        m_flash[kSimVersionOffset + 1] = 0x25;
    }

    // The boot loader of a controller driven by `script`, behind an open link.
    CBootLoader Connected(const std::string& script)
    {
        const FaultScriptParse parsed = ParseFaultScript(script);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        m_platform->AddController(0, m_flash, parsed.script);
        EXPECT_TRUE(m_link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        return CBootLoader(m_link, m_descriptors, 0, [this](const std::wstring& line) { m_lines.push_back(line); });
    }

    ExchangeResult Run(CBootLoader& bootLoader, Operation operation)
    {
        const std::span<const std::uint8_t, kDataPayloadLength> payload(m_flash.data(), kDataPayloadLength);
        switch (operation) {
        case Operation::Greet:
            return bootLoader.Greet();
        case Operation::Erase:
            return bootLoader.Erase();
        case Operation::WriteData:
            return bootLoader.WriteData(DataChunk{0, 0, payload, 0.0});
        case Operation::ReadVersion:
            return bootLoader.ReadVersion();
        case Operation::End:
            return bootLoader.End();
        }
        return {};
    }

    std::shared_ptr<CSimPlatform> m_platform = std::make_shared<CSimPlatform>();
    CHIDDevice m_link{m_platform};
    CDescriptorTable m_descriptors;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::wstring> m_lines;
};

TEST_P(BootLoaderExchangeTest, EndsAsTheControllerAnswers)
{
    const ExchangeCase& c = GetParam();
    CBootLoader bootLoader = Connected(c.script);
    // The data, get version and end codes belong to an open download.
    if (c.operation != Operation::Greet && c.operation != Operation::Erase) {
        ASSERT_TRUE(bootLoader.Erase().Accepted());
    }
    m_lines.clear();

    const ExchangeResult result = Run(bootLoader, c.operation);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.attempts, c.attempts);
    EXPECT_EQ(result.failedAttempts, c.end == ExchangeEnd::Accepted ? c.attempts - 1 : c.attempts);
    EXPECT_EQ(m_lines, c.lines);
    EXPECT_EQ(result.gaveUpLine, c.gaveUpLine);
    if (result.Accepted()) {
        EXPECT_NE(result.reply, BootReport{});
    } else {
        EXPECT_EQ(result.reply, BootReport{});
    }
}

std::vector<std::wstring> Times(int n, const std::wstring& line)
{
    return std::vector<std::wstring>(static_cast<std::size_t>(n), line);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootLoaderExchangeTest,
    ::testing::Values(
        ExchangeCase{"GreetClean", Operation::Greet, "", ExchangeEnd::Accepted, 1, {},
                     L"Device is not in upgrade mode(408)"},
        ExchangeCase{"GreetRefusedOnceThenAccepted", Operation::Greet, "start refuse", ExchangeEnd::Accepted, 2,
                     {L"Can't enter into upgrade mode(349)"}, L"Device is not in upgrade mode(408)"},
        ExchangeCase{"GreetRefused", Operation::Greet, "start refuse always", ExchangeEnd::Refused, 3,
                     Times(3, L"Can't enter into upgrade mode(349)"), L"Device is not in upgrade mode(408)"},
        ExchangeCase{"EraseSilent", Operation::Erase, "erase silent always", ExchangeEnd::NoAnswer, 3,
                     Times(3, L"Read erase code reply fail(1643)"), L"Device erase flash error(1694)"},
        ExchangeCase{"EraseGarbage", Operation::Erase, "erase garbage always", ExchangeEnd::UnknownReply, 3,
                     Times(3, L"Unknow reply code(1661)"), L"Device erase flash error(1694)"},
        // A reply cut short reads as zeros after its last byte, which is no reply.
        ExchangeCase{"EraseShort", Operation::Erase, "erase short always", ExchangeEnd::UnknownReply, 3,
                     Times(3, L"Unknow reply code(1661)"), L"Device erase flash error(1694)"},
        // Replies keep their order, so a reply that comes after every
        // attempt's read holds up the retries' replies too.
        ExchangeCase{"EraseTooLate", Operation::Erase, "erase late 2000", ExchangeEnd::NoAnswer, 3,
                     Times(3, L"Read erase code reply fail(1643)"), L"Device erase flash error(1694)"},
        ExchangeCase{"DataRefused", Operation::WriteData, "data refuse always", ExchangeEnd::Refused, 3,
                     Times(3, L"Can't write data(1795)"), L"Device download data Error(1835)"},
        ExchangeCase{"DataStalledTwice", Operation::WriteData, "data stall x2", ExchangeEnd::Accepted, 3,
                     Times(2, L"Write data fail(1770)"), L"Device download data Error(1835)"},
        // Once gone, every attempt ends at once; the person hears that it left.
        ExchangeCase{"DataVanish", Operation::WriteData, "data vanish", ExchangeEnd::LeftBus, 3,
                     Times(3, L"Unknow reply code(1802)"), L"Device download data Error(1835)"},
        ExchangeCase{"VersionRefused", Operation::ReadVersion, "version refuse always", ExchangeEnd::Refused, 3,
                     Times(3, L"Can't get version(1894)"), L"Write get version code fail(1954)"},
        ExchangeCase{"VersionSilent", Operation::ReadVersion, "version silent always", ExchangeEnd::NoAnswer, 3,
                     Times(3, L"Read get version code reply fail(1883)"), L"Write get version code fail(1954)"},
        ExchangeCase{"EndStalled", Operation::End, "end stall always", ExchangeEnd::NotWritten, 3,
                     Times(3, L"Write end code fail(1981)"), L"Write end code fail(2046)"},
        ExchangeCase{"EndGarbage", Operation::End, "end garbage always", ExchangeEnd::UnknownReply, 3,
                     Times(3, L"Unknow reply code(2013)"), L"Write end code fail(2046)"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& param) { return std::string(param.param.name); });

TEST_F(BootLoaderExchangeTest, GreetAndReadVersionGiveTheVersionTheReplyCarries)
{
    CBootLoader bootLoader = Connected("");
    const ExchangeResult greeted = bootLoader.Greet();
    ASSERT_TRUE(greeted.Accepted());
    EXPECT_EQ(greeted.version, L"01.25");
    ASSERT_TRUE(bootLoader.Erase().Accepted());
    const ExchangeResult version = bootLoader.ReadVersion();
    ASSERT_TRUE(version.Accepted());
    // After an erase the flash holds 0xFF where the version was.
    EXPECT_EQ(version.version, L"FF.FF");
    EXPECT_TRUE(bootLoader.End().version.empty());
}

TEST_F(BootLoaderExchangeTest, OnAClosedLinkEveryAttemptFailsItsWrite)
{
    CBootLoader bootLoader(m_link, m_descriptors, 0, [this](const std::wstring& line) { m_lines.push_back(line); });
    const ExchangeResult result = bootLoader.Greet();
    EXPECT_EQ(result.end, ExchangeEnd::NotConnected);
    EXPECT_EQ(result.attempts, 3U);
    EXPECT_EQ(m_lines, Times(3, L"Write start code fail(324)"));
}

// A variant allowed no attempts sends nothing and gives up at once.
TEST_F(BootLoaderExchangeTest, NoAttemptsSendNothing)
{
    m_descriptors.m_nRetryCount[0] = 0;
    CBootLoader bootLoader = Connected("");
    const ExchangeResult result = bootLoader.Erase();
    EXPECT_FALSE(result.Accepted());
    EXPECT_EQ(result.attempts, 0U);
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ(m_platform->Controllers().front()->Counters().reportsSeen, 0U);
}

} // namespace
} // namespace qx17
