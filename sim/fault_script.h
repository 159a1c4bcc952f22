// Fault scripts: what the simulated controller does wrong, and when.
//
// A script is plain text, one statement per line. Blank lines are ignored and a
// word that starts with '#' begins a comment that runs to the end of the line
// (a '#' inside a word, as in "data#4096", is part of the word). Words are
// separated by spaces or tabs; keywords are lower case.
//
//   delay <ms>                      every exchange takes <ms> milliseconds: the
//                                   reply is due that long after its report was
//                                   written (for benchmarks, e.g. "delay 1").
//   variant <0|1>                   which controller variant is simulated
//                                   (0: vendor 0x1209 product 0x0001,
//                                    1: vendor 0x1209 product 0x0002); default 0.
//   <selector> <action> [count]     a fault.
//
// Controllers that come and go, for programs that wait for one (--wait) or
// update one after another (--station):
//   arrive <ms>                     the first controller arrives <ms> after the
//                                   platform was made (default 0: it is there)
//   units <n>                       <n> controllers come one after another, each
//                                   once the one before it has left (default 1)
//   units <n> together              <n> controllers arrive at once, each in a
//                                   socket of its own (sim-1 ... sim-<n>), as
//                                   on a hub; none comes after them
//   leave <ms>                      a controller leaves the bus <ms> after the
//                                   last report written to it, as a person
//                                   unplugs it once the update has ended
//                                   (default: it stays; 1000 with units above 1)
//   next <ms>                       the next controller arrives <ms> after the
//                                   one before it left (default 500)
//   save <file>                     each time a download closes (the end code is
//                                   accepted), the controller's whole flash is
//                                   written to <file>, to see what was flashed;
//                                   "%u" in it stands for the controller's number
//                                   in a series (1, 2, ...)
//   transfer <ms>                   every report and every reply spends <ms> on
//                                   the bus (1 for a full-speed interrupt
//                                   endpoint; default 0: instant)
//   unit <k>                        the faults below, up to the next "unit",
//                                   apply to the k-th controller only (from 1);
//                                   faults above the first "unit" apply to all
//   serial <k> "<text>"             the k-th controller's serial number (from 1;
//                                   default "SIM0001", "SIM0002", ...): the text
//                                   between the quotes, spaces and '#' included,
//                                   with \xNN for any byte (two hex digits), a
//                                   doubled backslash for one, and \" for a
//                                   quote; "" for a controller that has none.
//                                   At most 8192 bytes, once per controller
//
// A controller that replays a trace (sim/replay_platform.h) instead of
// running a boot loader of its own:
//   replay <file> [fast] [unit <k>] the controllers of the trace in <file>
//                                   answer as they did when it was made, after
//                                   the delays it recorded, or at once with
//                                   "fast"; "unit <k>" replays the k-th unit
//                                   of a trace of several alone. Only "save"
//                                   may go with it.
//
// A selector names exchanges (one report written and its reply) by the command
// that the written report carries:
//   start     the 55 4F C4 code outside a download (before an erase or after
//             the end code)
//   version   the same code between an erase and the end code: the read-back
//             of the new version
//   erase     55 4F C1          data    55 4F C2          end     55 4F C3
//   any       every report written, whatever it carries
// Optionally followed by "#<n>": the n-th exchange of that kind, counted from 1
// over the device's whole life (retries count: the second attempt of the 4096th
// data report is data#4097). Without "#<n>" the selector starts at the first.
//
// Actions:
//   refuse         the boot loader refuses the command (55 49 E<x> 00, where x is
//                  the low four bits of the command code) and does not carry it out
//   silent         no reply at all: the read times out
//   garbage        a 33-byte reply with a header that is not 55 49 and the rest
//                  pseudo-random (the same bytes on every run)
//   short [bytes]  a reply of only <bytes> bytes, report ID included (1 to 32,
//                  default 3): the first bytes of the refusal, so 00 55 49 by
//                  default; a reader that cleared its buffer sees zeros after them
//   late <ms>      the boot loader carries the command out and replies <ms>
//                  milliseconds later (on top of "delay"). A reply that comes after
//                  the reader gave up is not lost: it stays queued, as input reports
//                  do on a real device, and the next read receives it.
//   stall          the report never crosses the bus: the write waits out its whole
//                  time-out and gives up, and the boot loader never sees the report
//   vanish         the controller leaves the bus as this report arrives: this write
//                  and every later write or read on any connection to it end with
//                  Disconnected, and it no longer enumerates.
// Except for "late", a faulted exchange is not carried out by the boot loader: the
// flash and the download position stay as they were, so a retry of the same report
// can succeed.
//
// Count: "x<k>" applies the fault to <k> consecutive exchanges of the selector's
// kind, from the selected one on (default x1); "always" to every one from it on.
// When several faults select the same exchange, the first in the script wins.
//
// Example:
//   delay 1            # 1 ms per exchange
//   erase refuse x2    # the first two erase codes are refused, the third accepted
//   data#4096 late 6000
//   version garbage
//   any#9000 vanish
//
// Numbers are decimal (milliseconds up to 600000, counts and positions up to
// 4294967295). A script that breaks these rules is refused as a whole with one
// message naming the line, e.g. "line 3: unknown action 'refuze'".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qx17 {

enum class SimExchangeKind { Start, Version, Erase, Data, End, Any };

enum class FaultAction { Refuse, Silent, Garbage, Short, Late, Stall, Vanish };

struct FaultRule {
    SimExchangeKind kind = SimExchangeKind::Any;
    std::uint32_t first = 1;   // the first selected exchange of `kind`, from 1
    std::uint32_t count = 1;   // consecutive exchanges from `first`; ignored when `always`
    bool always = false;
    FaultAction action = FaultAction::Refuse;
    std::uint32_t argument = 0; // milliseconds for Late, bytes for Short, else 0
    std::size_t line = 0;       // where the rule stands in the script, from 1
    std::uint32_t unit = 0;     // the controller of a series it applies to, from 1; 0 for every one

    bool operator==(const FaultRule&) const = default;

    bool Selects(std::uint64_t occurrence) const
    {
        return occurrence >= first && (always || occurrence - first < count);
    }
};

inline constexpr std::uint32_t kMaxScriptMilliseconds = 600000;
inline constexpr std::uint32_t kDefaultShortReplyBytes = 3;

inline constexpr std::uint32_t kMaxScriptUnits = 10000;
inline constexpr std::uint32_t kDefaultLeaveMs = 1000;
inline constexpr std::uint32_t kDefaultNextMs = 500;
// A transfer slower than this is no USB link.
inline constexpr std::uint32_t kMaxTransferMs = 1000;
// Longer than any system passes on (a USB string descriptor holds 126
// characters, a sysfs attribute 4096 bytes), to show what a longer one does.
inline constexpr std::size_t kMaxScriptSerialBytes = 8192;

struct FaultScript {
    std::uint32_t exchangeDelayMs = 0;
    int variant = 0;
    std::vector<FaultRule> rules; // in script order
    std::uint32_t arriveMs = 0;
    std::uint32_t units = 1;
    std::uint32_t leaveMs = 0; // with leaves false: the controller stays
    bool leaves = false;
    std::uint32_t nextMs = kDefaultNextMs;
    std::string savePath; // empty: the flash is not saved
    bool together = false;        // the series' controllers arrive at once, each in its own socket
    std::uint32_t transferMs = 0; // time of each transfer on the bus
    std::string replayPath;       // a trace to replay; empty: none
    bool replayFast = false;      // replay without the recorded delays
    std::uint32_t replayUnit = 0; // the one unit of the trace to replay; 0: all of them
    std::size_t replayLine = 0;   // where "replay" stands, from 1; 0 when it does not
    // The controllers that already hold the shipped image (`current`), by
    // unit from 1; 0 for every one. ForUnit turns it into `current`.
    std::vector<std::uint32_t> currentUnits;
    bool current = false;
    // The serial numbers that `serial` gives, by unit from 1.
    std::map<std::uint32_t, std::string> serials;

    // Whether the controllers come and go rather than being there from the start.
    bool HasArrivals() const { return arriveMs > 0 || units > 1 || leaves; }
    // The script of the `unit`-th controller (from 1): the rules for every
    // controller and its own, in script order, and its own save file.
    FaultScript ForUnit(std::uint32_t unit) const;
    // The serial number of the `unit`-th controller (from 1): the script's,
    // else "SIM" and the number.
    std::string SerialNumber(std::uint32_t unit) const;
};

struct FaultScriptParse {
    bool ok = false;
    FaultScript script;    // meaningful only when ok
    std::size_t errorLine = 0; // from 1; 0 when ok
    std::string error;     // "line <n>: <what>" when not ok, else empty
};

// Parses a whole script. Never throws and accepts any bytes: a text that is not a
// valid script gives ok false and the first error found.
FaultScriptParse ParseFaultScript(std::string_view text);

} // namespace qx17
