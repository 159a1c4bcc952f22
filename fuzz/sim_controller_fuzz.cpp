// libFuzzer target for the simulated controller's boot loader: any sequence of
// reports, whole or not, written to a CSimController or, through a fault script,
// to a CScriptedController. Neither may read outside a report or change the size
// of its flash. A reply must be well formed: 00 55 49, a status the boot loader
// knows, zeros after it (after the two version bytes of a version reply), and
// the updater must read it as the status it is (known commands are refused or
// accepted, never unknown; not-understood frames are unknown to every command).
// A data report the updater builds for the position the download is at must be
// accepted, and an accepted one must land in the flash. A stalled report must
// never reach the boot loader.
//
// Input, front to back (an input that ends early reads as zeros):
//   1 byte   flags: bit 0 variant 1, bit 1 start from the shipped image one
//            release behind (else an erased flash), bit 2 through a fault script
//   2 bytes  the block count (big-endian)
//   1 byte   the fault script's length n, then n bytes of script (read only with
//            bit 2; a script that does not parse counts as an empty one)
//   then reports, each led by a shape byte s:
//     s % 4 == 0  33 bytes as they come
//     s % 4 == 1  a report of (next byte % 41) bytes as they come
//     s % 4 == 2  00 55 4F and the next byte as command code, then 29 bytes
//                 from the input when s has bit 7 set, else zeros
//     s % 4 == 3  a data report as the updater builds it: the controller's next
//                 address and the block number it expects (both from the input
//                 when s has bit 6 set), 16 payload bytes from the input; with
//                 bit 5 set (and bit 6 clear) a run of such reports, one more
//                 than the next 2 bytes say, all with the same payload, so that
//                 a short input can take a download to the end of the flash
//                 (runs stop at one flash and one report more per input, to keep
//                 inputs quick)
//   seeds: fuzz/corpus/sim_controller_fuzz (see fuzz/make_seeds.py)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sim/fault_script.h"
#include "sim/sim_controller.h"
#include "protocol/boot_report.h"

namespace {

using namespace qx17;
namespace frame = qx17::bootframe;

constexpr std::uint8_t kFlagVariant1 = 0x01;
constexpr std::uint8_t kFlagShippedFlash = 0x02;
constexpr std::uint8_t kFlagScripted = 0x04;
constexpr std::uint8_t kShapeInputBytes = 0x80;
constexpr std::uint8_t kShapeAnyPosition = 0x40;
constexpr std::uint8_t kShapeRun = 0x20;
constexpr std::size_t kMaxOddLength = 40;

struct Written {
    std::vector<std::uint8_t> bytes;
    bool positioned = false; // a data report for the position the download is at
};

// The download position as the updater keeps it: the block number it would send
// next, by its own rule (the address is the controller's); and what is left of
// a run of data reports.
struct Position {
    std::uint16_t block = 0;
    std::uint32_t runLeft = 0;
    std::uint32_t runBudget = kSimFlashSize / kDataPayloadLength + 1;
    std::array<std::uint8_t, kDataPayloadLength> runPayload{};
};

Written PositionedData(const CSimController& controller, const Position& position,
                       const std::array<std::uint8_t, kDataPayloadLength>& payload)
{
    const BootReport report = BuildDataReport(controller.NextAddress(), position.block, payload);
    return Written{std::vector<std::uint8_t>(report.begin(), report.end()), true};
}

Written NextReport(fuzz::CFuzzInput& input, const CSimController& controller, Position& position)
{
    if (position.runLeft > 0) {
        --position.runLeft;
        return PositionedData(controller, position, position.runPayload);
    }
    Written written;
    const std::uint8_t shape = input.Byte();
    switch (shape % 4) {
    case 0: {
        const auto raw = input.Take(kSimReportLength);
        written.bytes.assign(raw.begin(), raw.end());
        written.bytes.resize(kSimReportLength, 0);
        break;
    }
    case 1: {
        const auto raw = input.Take(input.Byte() % (kMaxOddLength + 1));
        written.bytes.assign(raw.begin(), raw.end());
        break;
    }
    case 2: {
        BootReport report{};
        report[frame::kSyncOffset] = frame::kSync;
        report[frame::kSyncOffset + 1] = frame::kCommandMarker;
        report[frame::kCodeOffset] = input.Byte();
        if ((shape & kShapeInputBytes) != 0) {
            const auto rest = input.Take(kReportLength - frame::kCodeOffset - 1);
            std::copy(rest.begin(), rest.end(), report.begin() + frame::kCodeOffset + 1);
        }
        written.bytes.assign(report.begin(), report.end());
        break;
    }
    default: {
        if ((shape & (kShapeAnyPosition | kShapeRun)) == kShapeRun) {
            position.runLeft = std::min<std::uint32_t>(input.BigEndian16(), position.runBudget);
            position.runBudget -= position.runLeft;
            const auto given = input.Take(kDataPayloadLength);
            position.runPayload.fill(0);
            std::copy(given.begin(), given.end(), position.runPayload.begin());
            return PositionedData(controller, position, position.runPayload);
        }
        std::uint32_t address = controller.NextAddress();
        std::uint16_t block = position.block;
        if ((shape & kShapeAnyPosition) != 0) {
            address = input.BigEndian32();
            block = input.BigEndian16();
        } else {
            written.positioned = true;
        }
        std::array<std::uint8_t, kDataPayloadLength> payload{};
        const auto given = input.Take(kDataPayloadLength);
        std::copy(given.begin(), given.end(), payload.begin());
        const BootReport report = BuildDataReport(address, block, payload);
        written.bytes.assign(report.begin(), report.end());
        break;
    }
    }
    return written;
}

bool IsWhole(std::span<const std::uint8_t> bytes)
{
    return bytes.size() == kSimReportLength && bytes[0] == 0;
}

std::optional<BootCommand> CommandOf(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() <= frame::kCodeOffset || bytes[frame::kSyncOffset] != frame::kSync ||
        bytes[frame::kSyncOffset + 1] != frame::kCommandMarker) {
        return std::nullopt;
    }
    switch (bytes[frame::kCodeOffset]) {
    case static_cast<std::uint8_t>(BootCommand::Start):
    case static_cast<std::uint8_t>(BootCommand::Erase):
    case static_cast<std::uint8_t>(BootCommand::Data):
    case static_cast<std::uint8_t>(BootCommand::End):
        return static_cast<BootCommand>(bytes[frame::kCodeOffset]);
    default:
        return std::nullopt;
    }
}

// A reply with the boot loader's header must be one of its replies to what was
// written, and read so by the updater.
void CheckReply(const SimReport& reply, std::span<const std::uint8_t> written, const CSimController& controller)
{
    const BootReport& asRead = reply; // the same 33 bytes the updater reads
    fuzz::Require(reply[0] == 0 && reply[frame::kSyncOffset] == frame::kSync &&
                      reply[frame::kSyncOffset + 1] == frame::kReplyMarker,
                  "a reply does not start 00 55 49");
    const std::optional<BootCommand> command = CommandOf(written);
    const std::uint8_t status = reply[frame::kCodeOffset];
    std::size_t zerosFrom = frame::kReplyPadOffset;
    if (!command) {
        fuzz::Require(status == kSimStatusBadHeader || status == kSimStatusUnknownCommand,
                      "a frame without a known command got another status than not understood");
        for (const BootCommand any : {BootCommand::Start, BootCommand::Erase, BootCommand::Data, BootCommand::End}) {
            fuzz::Require(ClassifyReply(any, asRead) == ReplyStatus::Unknown,
                          "the updater reads a not-understood reply as an answer");
        }
    } else {
        const ReplyStatus read = ClassifyReply(*command, asRead);
        if (status == AcceptanceCode(*command)) {
            fuzz::Require(read == ReplyStatus::Accepted, "the updater does not read an acceptance as one");
            if (*command == BootCommand::Start) {
                fuzz::Require(std::equal(reply.begin() + frame::kVersionOffset,
                                         reply.begin() + frame::kVersionOffset + kSimVersionLength,
                                         controller.Flash().begin() + kSimVersionOffset),
                              "a version reply does not carry the flash's version bytes");
                zerosFrom += kSimVersionLength;
            }
        } else {
            fuzz::Require(status == RefusalCode(*command), "a command got neither its acceptance nor its refusal");
            fuzz::Require(read == ReplyStatus::Refused, "the updater does not read a refusal as one");
        }
    }
    fuzz::Require(std::all_of(reply.begin() + static_cast<std::ptrdiff_t>(zerosFrom), reply.end(),
                              [](std::uint8_t b) { return b == 0; }),
                  "a reply is not zero after its status (and version)");
}

// Follows an accepted exchange as the updater would, and checks what it claims.
void Follow(const SimReport& reply, std::span<const std::uint8_t> written, const CSimController& controller,
            std::uint32_t addressBefore, std::uint16_t blockCount, Position& position)
{
    const std::optional<BootCommand> command = CommandOf(written);
    if (!command || reply[frame::kCodeOffset] != AcceptanceCode(*command)) {
        return;
    }
    if (*command == BootCommand::Erase) {
        position.block = 0;
        fuzz::Require(controller.DownloadOpen() && controller.NextAddress() == 0,
                      "an accepted erase did not open a download at address 0");
    } else if (*command == BootCommand::End) {
        fuzz::Require(!controller.DownloadOpen(), "an accepted end code left the download open");
    } else if (*command == BootCommand::Data) {
        const std::uint32_t address = (std::uint32_t{written[4]} << 24) | (std::uint32_t{written[5]} << 16) |
                                      (std::uint32_t{written[6]} << 8) | std::uint32_t{written[7]};
        fuzz::Require(address == addressBefore && controller.NextAddress() == address + kDataPayloadLength,
                      "an accepted data report was not at the download's position, or did not move it on");
        fuzz::Require(std::equal(written.begin() + frame::kPayloadOffset,
                                 written.begin() + frame::kPayloadOffset + kDataPayloadLength,
                                 controller.Flash().begin() + address),
                      "an accepted data report's payload is not in the flash");
        position.block = NextBlockNumber(position.block, blockCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CFuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint16_t blockCount = input.BigEndian16();
    const auto scriptBytes = input.Take(input.Byte());

    std::vector<std::uint8_t> flash;
    if ((flags & kFlagShippedFlash) != 0) {
        // Worked out once: summing the whole image for every input would be most of the run.
        static const std::array<std::vector<std::uint8_t>, 2> shipped = {
            OlderShippedFlash(0).value_or(std::vector<std::uint8_t>()),
            OlderShippedFlash(1).value_or(std::vector<std::uint8_t>())};
        flash = shipped[(flags & kFlagVariant1) != 0 ? 1 : 0];
    }
    FaultScript script;
    const bool scripted = (flags & kFlagScripted) != 0;
    if (scripted) {
        FaultScriptParse parsed =
            ParseFaultScript(std::string_view(reinterpret_cast<const char*>(scriptBytes.data()), scriptBytes.size()));
        if (parsed.ok) {
            script = std::move(parsed.script);
        }
    }
    // Only the controller in use is built: each holds a flash of its own.
    std::optional<CScriptedController> scriptedController;
    std::optional<CSimController> plain;
    if (scripted) {
        scriptedController.emplace(CSimController(std::move(flash), blockCount), std::move(script));
    } else {
        plain.emplace(std::move(flash), blockCount);
    }

    Position position;
    std::uint64_t whole = 0;
    while (input.Remaining() > 0 || position.runLeft > 0) {
        const CSimController& controller = scripted ? scriptedController->Controller() : *plain;
        const Written written = NextReport(input, controller, position);
        const std::uint32_t addressBefore = controller.NextAddress();
        const bool openBefore = controller.DownloadOpen();
        // A block of exactly the report's length: a read past it is one the
        // address sanitizer sees.
        const std::vector<std::uint8_t> bytes(written.bytes);
        const std::span<const std::uint8_t> report(bytes.data(), bytes.size());
        if (IsWhole(report)) {
            ++whole;
        }

        if (!scripted) {
            const std::optional<SimReport> reply = plain->Handle(report);
            fuzz::Require(reply.has_value() == IsWhole(report), "a reply to a report that is not whole, or none to one");
            fuzz::Require(plain->Counters().reportsSeen == whole, "reports seen differs from whole reports written");
            if (reply) {
                CheckReply(*reply, report, *plain);
                fuzz::Require(!written.positioned || !openBefore ||
                                  std::uint64_t{addressBefore} + kDataPayloadLength > kSimFlashSize ||
                                  ClassifyReply(BootCommand::Data, *reply) == ReplyStatus::Accepted,
                              "a data report the updater builds for the download's position was not accepted");
                Follow(*reply, report, *plain, addressBefore, blockCount, position);
            }
        } else {
            const SimCounters countersBefore = controller.Counters();
            const SimOutcome outcome = scriptedController->Exchange(report);
            fuzz::Require(!outcome.stall
                              || (outcome.replyLength == 0 && !outcome.vanish
                                  && controller.Counters().reportsSeen == countersBefore.reportsSeen
                                  && controller.NextAddress() == addressBefore
                                  && controller.DownloadOpen() == openBefore),
                          "a stalled report reached the boot loader or got a reply");
            fuzz::Require(outcome.replyLength <= kSimReportLength, "a reply longer than a report");
            fuzz::Require(!outcome.vanish || (outcome.replyLength == 0 && outcome.delayMs == 0),
                          "a controller that vanished still replied or took time");
            fuzz::Require(IsWhole(report) || (outcome.replyLength == 0 && !outcome.vanish),
                          "a report that is not whole reached the boot loader");
            const SimReport& reply = outcome.reply;
            // Garbage replies never carry the boot loader's header; short ones
            // are the first bytes of a refusal.
            if (outcome.replyLength == kSimReportLength && reply[frame::kSyncOffset] == frame::kSync &&
                reply[frame::kSyncOffset + 1] == frame::kReplyMarker) {
                CheckReply(reply, report, scriptedController->Controller());
                Follow(reply, report, scriptedController->Controller(), addressBefore, blockCount, position);
            }
        }
        fuzz::Require(controller.Flash().size() == kSimFlashSize, "the flash changed its size");
    }
    return 0;
}
