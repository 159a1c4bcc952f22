// The simulated controller's boot loader: a flash of 0x20000 bytes and the
// answers to the five commands, worked out from the bytes on the wire alone.
// It is deliberately written without the updater's own report code, so that a
// download through it checks the updater rather than agreeing with it.
//
// Neither class here has threads or a clock: the platform (sim_platform.h) and the
// kernel test's uhid device add time around them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "sim/fault_script.h"

namespace qx17 {

inline constexpr std::size_t kSimReportLength = 33; // report ID 0 and a 32-byte frame
using SimReport = std::array<std::uint8_t, kSimReportLength>;

inline constexpr std::size_t kSimFlashSize = 0x20000;
inline constexpr std::uint16_t kSimVendorId = 0x1209;
// The product ID of each variant's controller, as the variant's descriptor has it.
inline constexpr std::uint16_t kSimProductId[] = {0x0001, 0x0002};
static_assert(std::size(kSimProductId) == kVariantCount, "every variant needs the product ID of its controller");
inline constexpr std::uint16_t kSimDefaultBlockCount = 64;

// Where the boot loader keeps the running firmware's version, and the trailer
// checksum that covers every byte before it.
inline constexpr std::size_t kSimVersionOffset = 0x1FFF6;
inline constexpr std::size_t kSimVersionLength = 2;
inline constexpr std::size_t kSimChecksumOffset = 0x1FFFE;

// Reply status codes of our own for frames that carry no command the boot
// loader knows. Neither is the acceptance or refusal code of any command, so an
// updater can only take them for an unknown reply.
inline constexpr std::uint8_t kSimStatusBadHeader = 0xEE;     // bytes 1-2 not 55 4F
inline constexpr std::uint8_t kSimStatusUnknownCommand = 0xEF; // byte 3 not C1 to C4

struct SimCounters {
    std::uint64_t reportsSeen = 0;   // every report that reached the controller, faulted ones too
                                     // (a stalled one never does)
    std::uint64_t erases = 0;        // erase codes carried out
    std::uint64_t dataAccepted = 0;  // data reports written to the flash
    std::uint64_t dataRefused = 0;   // data reports refused for their content or order
    std::uint64_t versionReplies = 0; // start or get version codes answered with the version
    std::uint64_t ends = 0;          // end codes accepted
    std::uint64_t notUnderstood = 0; // bad header or unknown command
    std::uint64_t faults = 0;        // exchanges that a fault script changed
};

class CSimController {
public:
    // Starts with `flash` (cut or padded with erased bytes, 0xFF, to
    // kSimFlashSize). `blockCount` sets the block numbers that data reports must
    // carry: 0, 1, ..., blockCount - 1, 0, ...
    explicit CSimController(std::vector<std::uint8_t> flash, std::uint16_t blockCount = kSimDefaultBlockCount);

    // Handles one output report (byte 0, the report ID, must be 0). Returns the
    // reply report, byte 0 being 0, or nullopt when the report is not a whole
    // report with ID 0: a real HID stack would not have delivered it.
    //   55 4F C4 + 29 zeros  -> 55 49 F4 + the two version bytes of the flash
    //   55 4F C1 + 29 zeros  -> flash erased to 0xFF, 55 49 F1 00; starts a download
    //   55 4F C2 data        -> the 16 bytes written, 55 49 F2 00, when a download is
    //                           open and the address (the next 16 bytes after the last
    //                           accepted, from 0, inside the flash), the block number,
    //                           the zero padding and the checksum are right
    //   55 4F C3 + 29 zeros  -> 55 49 F3 00; closes the download
    // A known command that breaks these rules is refused with 55 49 E<x> 00 (x the
    // command code's low four bits) and changes nothing. Other headers get
    // 55 49 EE 00, other commands 55 49 EF 00. A reply is 0 after its status byte
    // and, for C4, its version bytes.
    std::optional<SimReport> Handle(std::span<const std::uint8_t> report);

    // The kind of exchange that `report` starts in the current state (for fault
    // scripts): a C4 code is Version while a download is open, else Start; a
    // report that carries no known command is Any.
    SimExchangeKind KindOf(std::span<const std::uint8_t> report) const;

    // The refusal the boot loader would give to `report` (for a fault that
    // refuses without looking at the content): 55 49 E<x> 00 for a known
    // command, else the not-understood reply.
    SimReport RefusalFor(std::span<const std::uint8_t> report) const;

    const std::vector<std::uint8_t>& Flash() const { return m_flash; }
    const SimCounters& Counters() const { return m_counters; }
    SimCounters& MutableCounters() { return m_counters; }
    bool DownloadOpen() const { return m_bDownloadOpen; }
    std::uint32_t NextAddress() const { return m_dwNextAddress; }

private:
    SimReport HandleVersion(std::span<const std::uint8_t> report);
    SimReport HandleErase(std::span<const std::uint8_t> report);
    SimReport HandleData(std::span<const std::uint8_t> report);
    SimReport HandleEnd(std::span<const std::uint8_t> report);

    std::vector<std::uint8_t> m_flash;
    std::uint16_t m_nBlockCount;
    bool m_bDownloadOpen = false;
    std::uint32_t m_dwNextAddress = 0;
    std::uint16_t m_nNextBlock = 0;
    SimCounters m_counters;
};

// The script's "save": writes `controller`'s whole flash to `path` (not
// empty) when the report it has just handled closed a download, that is when
// one was open before it (`downloadWasOpen`) and is no longer.
void SaveFlashIfClosed(const CSimController& controller, bool downloadWasOpen, const std::string& path);

// The shipped image of `variant` as it would be on a controller one
// release behind: version bytes 01 25 and the trailer checksum made right again.
// Nullopt when the image is not embedded or is not kSimFlashSize bytes long.
std::optional<std::vector<std::uint8_t>> OlderShippedFlash(int variant);
// The shipped image itself, as on a controller that has it already (a fault
// script's `current`); nullopt as above.
std::optional<std::vector<std::uint8_t>> ShippedFlash(int variant);
// The flash a scripted controller starts with: the shipped image, one release
// behind unless `current`.
std::optional<std::vector<std::uint8_t>> StartingFlash(int variant, bool current);

// What the controller does with one written report once a fault script has had its
// say; the platform turns it into time.
struct SimOutcome {
    // The reply report and how many of its bytes arrive; 0 means no reply.
    SimReport reply{};
    std::size_t replyLength = 0;
    std::uint32_t delayMs = 0; // after the write, before the reply can be read
    bool vanish = false;       // the controller leaves the bus; nothing else applies
    // The report never crosses the bus: the write waits out its time-out and
    // gives up, and the boot loader never sees the report (nothing else applies).
    bool stall = false;
};

// A controller driven through a fault script. No threads, no clock.
class CScriptedController {
public:
    CScriptedController(CSimController controller, FaultScript script);

    SimOutcome Exchange(std::span<const std::uint8_t> report);

    const CSimController& Controller() const { return m_controller; }
    const FaultScript& Script() const { return m_script; }

private:
    const FaultRule* RuleFor(SimExchangeKind kind) const;

    CSimController m_controller;
    FaultScript m_script;
    // Exchanges seen so far, per kind (SimExchangeKind as index; Any counts all).
    std::array<std::uint64_t, 6> m_occurrences{};
};

} // namespace qx17
