// libFuzzer target for what the updater makes of a reply: any 33 bytes as the
// reply to every command, and any sections asking for version bytes from it.
// ClassifyReply must call a reply refused or accepted only when it carries that
// command's status after 55 49 (and the 00 pad where the command's reply has
// one), must never look at byte 0, and can't find a reply both refused and
// accepted. ExtractVersionBytes must hand back the reply's own bytes from byte 4
// on, never more than kMaxVersionBytes; FormatVersionText must give two digits
// per byte and a dot between bytes. NextBlockNumber must stay below the block
// count taken as unsigned, or give 0.
//
// Input, front to back (an input that ends early reads as zeros):
//   33 bytes  the reply, report ID first
//   2 bytes   a block number, 4 bytes a block count (big-endian)
//   then one section per byte b: its verLen is b taken as signed, except that
//   0x7F is followed by 4 bytes holding the verLen (big-endian), to reach any value
//   seeds: fuzz/corpus/reply_fuzz (see fuzz/make_seeds.py)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "fuzz/fuzz_input.h"
#include "protocol/boot_report.h"

namespace {

using namespace qx17;
using namespace qx17::bootframe;

constexpr std::uint8_t kWideVerLen = 0x7F;

// What ClassifyReply's answer claims, checked against the reply's bytes.
bool CarriesStatus(const BootReport& reply, BootCommand sent, std::uint8_t status)
{
    if (reply[kSyncOffset] != kSync || reply[kSyncOffset + 1] != kReplyMarker || reply[kCodeOffset] != status) {
        return false;
    }
    // A start or get version reply has its version from byte 4 on; the others their pad.
    return sent == BootCommand::Start || reply[kReplyPadOffset] == kReplyPad;
}

void CheckClassification(const BootReport& reply)
{
    BootReport otherId = reply;
    otherId[kReportIdOffset] = static_cast<std::uint8_t>(~reply[kReportIdOffset]);
    for (const BootCommand sent :
         {BootCommand::Start, BootCommand::GetVersion, BootCommand::Erase, BootCommand::Data, BootCommand::End}) {
        const ReplyStatus status = ClassifyReply(sent, reply);
        fuzz::Require(status == ClassifyReply(sent, otherId), "the report ID byte changed a classification");
        const bool refused = CarriesStatus(reply, sent, RefusalCode(sent));
        const bool accepted = CarriesStatus(reply, sent, AcceptanceCode(sent));
        fuzz::Require(!(refused && accepted), "a reply carries both a refusal and an acceptance");
        const ReplyStatus expected =
            refused ? ReplyStatus::Refused : (accepted ? ReplyStatus::Accepted : ReplyStatus::Unknown);
        fuzz::Require(status == expected, "a classification disagrees with the reply's status bytes");
    }
}

void CheckVersion(const BootReport& reply, const std::vector<BinSection>& sections)
{
    const std::vector<std::uint8_t> bytes = ExtractVersionBytes(reply, sections);
    std::size_t asked = 0;
    for (const BinSection& s : sections) {
        if (s.verLen > 0) {
            asked += static_cast<std::size_t>(s.verLen);
        }
    }
    const std::size_t expectedCount = asked < std::size_t{kMaxVersionBytes} ? asked : std::size_t{kMaxVersionBytes};
    fuzz::Require(bytes.size() == expectedCount, "not as many version bytes as asked for, up to the reply's end");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        fuzz::Require(bytes[i] == reply[kVersionOffset + i], "a version byte is not the reply's byte");
    }

    const std::wstring text = FormatVersionText(bytes);
    fuzz::Require(text.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1), "version text of the wrong length");
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        fuzz::Require(text[3 * i] == kDigits[bytes[i] >> 4] && text[3 * i + 1] == kDigits[bytes[i] & 0x0F] &&
                          (i + 1 == bytes.size() || text[3 * i + 2] == L'.'),
                      "version text is not two upper-case digits per byte with dots between");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CFuzzInput input(data, size);
    BootReport reply{};
    for (std::uint8_t& byte : reply) {
        byte = input.Byte();
    }
    const std::uint16_t block = input.BigEndian16();
    const auto blockCount = static_cast<std::int32_t>(input.BigEndian32());
    std::vector<BinSection> sections;
    while (input.Remaining() > 0) {
        BinSection s;
        const std::uint8_t b = input.Byte();
        s.verLen = b == kWideVerLen ? static_cast<std::int32_t>(input.BigEndian32()) : static_cast<std::int8_t>(b);
        sections.push_back(s);
    }

    CheckClassification(reply);
    CheckVersion(reply, sections);

    // The block count is taken as unsigned: a negative one lets every number through.
    const std::uint16_t next = NextBlockNumber(block, blockCount);
    fuzz::Require(next == 0 || (next < static_cast<std::uint32_t>(blockCount) &&
                                next == static_cast<std::uint16_t>(block + 1u)),
                  "the next block number is neither the following one below the count nor 0");
    return 0;
}
