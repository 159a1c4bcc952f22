/*
 * Simulates a boot loader that answers fixed-length reports with status frames, and lays a fault
 * script over it. Exchange counts a report, looks for the first rule that selects it, and either
 * hands the report to Handle or makes up the outcome the rule asks for. Handle runs a download in
 * order: an erase opens it, data reports fill the flash from address 0 upwards, and an end closes
 * it. The remaining functions make starting flash contents from embedded images and save the flash
 * when a download closes.
 */
#include "sim/sim_controller.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace qx17 {

namespace {

// The boot loader's frame, as it reads and writes it.
constexpr std::size_t kReportIdByte = 0;
constexpr std::size_t kMagic0Byte = 1;
constexpr std::size_t kMagic1Byte = 2;
constexpr std::size_t kCodeByte = 3;
constexpr std::size_t kDetailByte = 4;
constexpr std::uint8_t kReportId = 0x00;
constexpr std::uint8_t kMagic = 0x55;
constexpr std::uint8_t kHostMark = 0x4F;   // 'O', outgoing from the host
constexpr std::uint8_t kDeviceMark = 0x49; // 'I', incoming to the host

constexpr std::uint8_t kCodeVersion = 0xC4; // start code and get version code
constexpr std::uint8_t kCodeErase = 0xC1;
constexpr std::uint8_t kCodeData = 0xC2;
constexpr std::uint8_t kCodeEnd = 0xC3;
// A status is one of these bases joined with the low four bits of the request's code: an erase,
// 0xC1, is accepted with 0xF1 and refused with 0xE1.
constexpr std::uint8_t kAcceptBase = 0xF0;
constexpr std::uint8_t kRefuseBase = 0xE0;
constexpr std::uint8_t kCodeLowMask = 0x0F;

// Data report: bytes 4-7 address, 8-9 block, 10-25 payload, 26-30 zero, 31-32 sum.
constexpr std::size_t kAddressByte = 4;
constexpr std::size_t kBlockByte = 8;
constexpr std::size_t kPayloadByte = 10;
constexpr std::size_t kPayloadLength = 16;
constexpr std::size_t kPaddingByte = 26;
constexpr std::size_t kChecksumByte = 31;

constexpr std::uint8_t kErasedByte = 0xFF;

// The version that OlderShippedFlash puts into the image.
constexpr std::array<std::uint8_t, kSimVersionLength> kOlderVersion = {0x01, 0x25};

// The handlers index up to the report's last byte without a check of their own, so they rely on
// this having passed.
bool IsWholeReport(std::span<const std::uint8_t> report)
{
    return report.size() == kSimReportLength && report[kReportIdByte] == kReportId;
}

bool HasHostHeader(std::span<const std::uint8_t> report)
{
    return report[kMagic0Byte] == kMagic && report[kMagic1Byte] == kHostMark;
}

bool IsKnownCode(std::uint8_t code)
{
    return code == kCodeVersion || code == kCodeErase || code == kCodeData || code == kCodeEnd;
}

// The range excludes `end`: HandleData passes 26 and 31 to test bytes 26 to 30 and leave the
// checksum out. Both bounds must lie within the report.
bool ZerosFrom(std::span<const std::uint8_t> report, std::size_t first, std::size_t end)
{
    return std::all_of(report.begin() + static_cast<std::ptrdiff_t>(first),
                       report.begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b == 0; });
}

SimReport Reply(std::uint8_t status)
{
    SimReport reply{};
    reply[kMagic0Byte] = kMagic;
    reply[kMagic1Byte] = kDeviceMark;
    reply[kCodeByte] = status;
    return reply;
}

SimReport Accept(std::uint8_t code)
{
    return Reply(static_cast<std::uint8_t>(kAcceptBase | (code & kCodeLowMask)));
}

SimReport Refuse(std::uint8_t code)
{
    return Reply(static_cast<std::uint8_t>(kRefuseBase | (code & kCodeLowMask)));
}

std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Most significant byte first, so 00 00 12 30 reads as 0x1230. Widening before the shift keeps
    // a high byte of 0x80 or more out of the sign bit of an int.
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// A fixed sequence per exchange number, so a failing run can be repeated.
SimReport GarbageReply(std::uint64_t seed)
{
    // A state of 0 would stay 0 through all the shifts below; the added constant gives even seed 0
    // a start that isn't zero.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    SimReport reply{};
    // Byte 0 keeps the zero of the report ID, so only what follows it is garbage.
    for (std::size_t i = 1; i < reply.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        reply[i] = static_cast<std::uint8_t>(state >> 32);
    }
    // Chance could produce a valid header. Turning 0x55 into 0xAA makes sure the reply can't pass
    // for a real one.
    if (reply[kMagic0Byte] == kMagic && reply[kMagic1Byte] == kDeviceMark) {
        reply[kMagic0Byte] = static_cast<std::uint8_t>(~kMagic);
    }
    return reply;
}

} // namespace

CSimController::CSimController(std::vector<std::uint8_t> flash, std::uint16_t blockCount)
    : m_flash(std::move(flash)), m_nBlockCount(blockCount)
{
    // The flash has its fixed size from here on, whatever came in: a shorter image is filled up
    // with erased bytes and a longer one is cut.
    m_flash.resize(kSimFlashSize, kErasedByte);
}

// Sorts a report for the script's counters and changes nothing. The same version code is a Start
// while no download is open and a Version between an erase and its end, so the answer depends on
// being asked before Handle runs. The length test covers the header and code bytes, the only ones
// read here.
SimExchangeKind CSimController::KindOf(std::span<const std::uint8_t> report) const
{
    if (report.size() <= kCodeByte || !HasHostHeader(report)) {
        return SimExchangeKind::Any;
    }
    switch (report[kCodeByte]) {
    case kCodeVersion:
        return m_bDownloadOpen ? SimExchangeKind::Version : SimExchangeKind::Start;
    case kCodeErase:
        return SimExchangeKind::Erase;
    case kCodeData:
        return SimExchangeKind::Data;
    case kCodeEnd:
        return SimExchangeKind::End;
    default:
        return SimExchangeKind::Any;
    }
}

// Words the refusal this report would get without handling it, so flash, download state and
// counters stay as they are. Even a correct data report gets 0xE2 here.
SimReport CSimController::RefusalFor(std::span<const std::uint8_t> report) const
{
    if (report.size() <= kCodeByte || !HasHostHeader(report)) {
        return Reply(kSimStatusBadHeader);
    }
    if (!IsKnownCode(report[kCodeByte])) {
        return Reply(kSimStatusUnknownCommand);
    }
    return Refuse(report[kCodeByte]);
}

// Returns nullopt only for a report of the wrong length or report ID, which isn't counted either.
// Every other report gets a reply, and Exchange depends on that when it dereferences the result.
std::optional<SimReport> CSimController::Handle(std::span<const std::uint8_t> report)
{
    if (!IsWholeReport(report)) {
        return std::nullopt;
    }
    ++m_counters.reportsSeen;
    if (!HasHostHeader(report)) {
        ++m_counters.notUnderstood;
        return Reply(kSimStatusBadHeader);
    }
    switch (report[kCodeByte]) {
    case kCodeVersion:
        return HandleVersion(report);
    case kCodeErase:
        return HandleErase(report);
    case kCodeData:
        return HandleData(report);
    case kCodeEnd:
        return HandleEnd(report);
    default:
        ++m_counters.notUnderstood;
        return Reply(kSimStatusUnknownCommand);
    }
}

SimReport CSimController::HandleVersion(std::span<const std::uint8_t> report)
{
    // A command without arguments must be zero from byte 4 to its end; otherwise it is refused and
    // changes nothing. Erase and end follow the same rule.
    if (!ZerosFrom(report, kDetailByte, kSimReportLength)) {
        return Refuse(kCodeVersion);
    }
    SimReport reply = Accept(kCodeVersion);
    // The version comes from the flash itself, so after an erase it reads as FF bytes until data
    // is written there.
    std::copy_n(m_flash.begin() + kSimVersionOffset, kSimVersionLength, reply.begin() + kDetailByte);
    ++m_counters.versionReplies;
    return reply;
}

SimReport CSimController::HandleErase(std::span<const std::uint8_t> report)
{
    if (!ZerosFrom(report, kDetailByte, kSimReportLength)) {
        return Refuse(kCodeErase);
    }
    // An erase is accepted in the middle of a download too and starts it over: the next data
    // report must then carry address 0 and block 0.
    std::fill(m_flash.begin(), m_flash.end(), kErasedByte);
    m_bDownloadOpen = true;
    m_dwNextAddress = 0;
    m_nNextBlock = 0;
    ++m_counters.erases;
    return Accept(kCodeErase);
}

// Accepts only the report that continues the download exactly where it stands. A refused report
// moves nothing forward, so the right one can still follow; a repeat of an accepted report is
// refused, because the expected address has moved on by 16.
SimReport CSimController::HandleData(std::span<const std::uint8_t> report)
{
    const std::uint32_t address = ReadBigEndian32(report, kAddressByte);
    const std::uint16_t block = ReadBigEndian16(report, kBlockByte);
    const std::uint16_t checksum = ReadBigEndian16(report, kChecksumByte);
    // Sixteen bytes add up to at most 4080, so the sum always fits the 16-bit checksum field.
    unsigned sum = 0;
    for (std::size_t i = kPayloadByte; i < kPayloadByte + kPayloadLength; ++i) {
        sum += report[i];
    }
    // Added in 64 bits, because an address such as 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits
    // and seem to lie inside the flash.
    const bool inFlash = std::uint64_t{address} + kPayloadLength <= m_flash.size();
    const bool good = m_bDownloadOpen && inFlash && address == m_dwNextAddress && block == m_nNextBlock &&
                      checksum == sum && ZerosFrom(report, kPaddingByte, kChecksumByte);
    if (!good) {
        ++m_counters.dataRefused;
        return Refuse(kCodeData);
    }
    std::copy_n(report.begin() + kPayloadByte, kPayloadLength, m_flash.begin() + address);
    m_dwNextAddress = address + kPayloadLength;
    // The block number counts up with 16-bit wrap-around and starts over at 0
    // when it reaches the block count (so a count of 0 or 1 keeps it at 0).
    const auto next = static_cast<std::uint16_t>(m_nNextBlock + 1);
    // With a block count of 4 the numbers run 0, 1, 2, 3, 0, while the address keeps rising.
    m_nNextBlock = next < m_nBlockCount ? next : std::uint16_t{0};
    ++m_counters.dataAccepted;
    return Accept(kCodeData);
}

SimReport CSimController::HandleEnd(std::span<const std::uint8_t> report)
{
    if (!ZerosFrom(report, kDetailByte, kSimReportLength)) {
        return Refuse(kCodeEnd);
    }
    // An end is accepted whether or not a download is open. Data reports are refused from here
    // until the next erase.
    m_bDownloadOpen = false;
    ++m_counters.ends;
    return Accept(kCodeEnd);
}

// The caller takes `downloadWasOpen` before the exchange, so the file is written only by the
// exchange that closes a download, not by data reports or by an end with none open. An empty path
// turns saving off, and an existing file is replaced.
void SaveFlashIfClosed(const CSimController& controller, bool downloadWasOpen, const std::string& path)
{
    if (!downloadWasOpen || controller.DownloadOpen() || path.empty())
        return;
    const std::vector<std::uint8_t>& flash = controller.Flash();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
}

// Returns a copy, so a caller may change it without touching the embedded image. Nullopt stands
// for a variant without resource ids, an image that isn't there, and one whose size isn't exactly
// that of the flash.
std::optional<std::vector<std::uint8_t>> ShippedFlash(int variant)
{
    const VariantResourceIds* ids = ResourceIdsOf(variant);
    const auto* entry = ids != nullptr ? CResourceStore::Embedded().Find(kResourceTypeBin, ids->image) : nullptr;
    if (entry == nullptr || !entry->bytes || entry->bytes->size() != kSimFlashSize) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(entry->bytes->begin(), entry->bytes->end());
}

std::optional<std::vector<std::uint8_t>> StartingFlash(int variant, bool current)
{
    return current ? ShippedFlash(variant) : OlderShippedFlash(variant);
}

std::optional<std::vector<std::uint8_t>> OlderShippedFlash(int variant)
{
    std::optional<std::vector<std::uint8_t>> shipped = ShippedFlash(variant);
    if (!shipped) {
        return std::nullopt;
    }
    std::vector<std::uint8_t>& flash = *shipped;
    std::copy(kOlderVersion.begin(), kOlderVersion.end(), flash.begin() + kSimVersionOffset);
    // The image stores the low 16 bits of the sum of all bytes before the checksum, high byte
    // first: a sum of 0x12345 is stored as 23 45. It is taken after the version bytes are
    // replaced, so that it matches the changed image.
    unsigned sum = 0;
    for (std::size_t i = 0; i < kSimChecksumOffset; ++i) {
        sum += flash[i];
    }
    flash[kSimChecksumOffset] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
    flash[kSimChecksumOffset + 1] = static_cast<std::uint8_t>(sum & 0xFF);
    return shipped;
}

CScriptedController::CScriptedController(CSimController controller, FaultScript script)
    : m_controller(std::move(controller)), m_script(std::move(script))
{
}

// The first rule in script order that selects the exchange wins, so the order of rules matters. A
// rule for Any is asked about the count of all exchanges, another rule about the count of its own
// kind: when the fifth report is the second data report, they see 5 and 2. The counts must already
// include the current exchange.
const FaultRule* CScriptedController::RuleFor(SimExchangeKind kind) const
{
    const std::uint64_t ofKind = m_occurrences[static_cast<std::size_t>(kind)];
    const std::uint64_t overall = m_occurrences[static_cast<std::size_t>(SimExchangeKind::Any)];
    for (const FaultRule& rule : m_script.rules) {
        const bool selected = rule.kind == SimExchangeKind::Any ? rule.Selects(overall)
                                                                : rule.kind == kind && rule.Selects(ofKind);
        if (selected) {
            return &rule;
        }
    }
    return nullptr;
}

SimOutcome CScriptedController::Exchange(std::span<const std::uint8_t> report)
{
    SimOutcome outcome;
    outcome.delayMs = m_script.exchangeDelayMs;
    if (!IsWholeReport(report)) {
        return outcome; // never reaches the boot loader, so no exchange is counted
    }
    const SimExchangeKind kind = m_controller.KindOf(report);
    // A report of no particular kind is counted as Any just below; counting it here as well would
    // count it twice.
    if (kind != SimExchangeKind::Any) {
        ++m_occurrences[static_cast<std::size_t>(kind)];
    }
    const std::uint64_t overall = ++m_occurrences[static_cast<std::size_t>(SimExchangeKind::Any)];

    const FaultRule* rule = RuleFor(kind);
    // With no rule, or one that is only late, the boot loader handles the report as usual.
    // Lateness adds to the script's general delay: 5 ms and an argument of 200 make 205.
    if (rule == nullptr || rule->action == FaultAction::Late) {
        const auto reply = m_controller.Handle(report);
        outcome.reply = *reply; // a whole report always gets a reply
        outcome.replyLength = kSimReportLength;
        if (rule != nullptr) {
            ++m_controller.MutableCounters().faults;
            // Both are at most kMaxScriptMilliseconds, so the sum fits.
            outcome.delayMs += rule->argument;
        }
        return outcome;
    }

    SimCounters& counters = m_controller.MutableCounters();
    ++counters.faults;
    if (rule->action == FaultAction::Stall) {
        // The exchange counts for the script (a retry is the next of its kind),
        // but the boot loader never sees the report.
        outcome.stall = true;
        outcome.delayMs = 0;
        return outcome;
    }
    // Handle is bypassed from here on, so the report is counted by hand, and flash and download
    // state stay untouched.
    ++counters.reportsSeen;
    switch (rule->action) {
    case FaultAction::Refuse:
        outcome.reply = m_controller.RefusalFor(report);
        outcome.replyLength = kSimReportLength;
        break;
    // No reply is filled in: the report is taken, and the host's read has nothing to return.
    case FaultAction::Silent:
        break;
    case FaultAction::Garbage:
        outcome.reply = GarbageReply(overall);
        outcome.replyLength = kSimReportLength;
        break;
    case FaultAction::Short:
        outcome.reply = m_controller.RefusalFor(report);
        // The refusal is cut to the rule's length, at most a whole report. A length of 3 keeps the
        // header and loses the status byte.
        outcome.replyLength = std::min<std::size_t>(rule->argument, kSimReportLength);
        break;
    case FaultAction::Vanish:
        // The connection's Write marks the device as gone on this flag and reports a disconnect
        // before it looks at any reply.
        outcome.vanish = true;
        outcome.delayMs = 0;
        break;
    case FaultAction::Late:
    case FaultAction::Stall:
        break; // handled above
    }
    return outcome;
}

} // namespace qx17
