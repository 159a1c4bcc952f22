// The simulated boot loader as the guest's controller programs play it, the
// same whichever way its reports reach the kernel (qx17-uhid-controller through
// /dev/uhid, qx17-usb-controller as a USB gadget on /dev/hidgN): the report
// descriptor it declares, the fault script and the flash it starts from, and
// each output report turned into the reply that is due at its time.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <vector>

#include "hid/linux/unique_fd.h"
#include "sim/fault_script.h"
#include "sim/sim_controller.h"

namespace qx17 {

// A vendor-defined report descriptor: one 32-byte input and one 32-byte output
// report, without report IDs, as the controller's boot loader declares.
std::span<const std::uint8_t> BootLoaderReportDescriptor();

// The boot loader's side of the exchanges. No threads; the caller's loop
// waits for the next report or for the next reply's time.
class CBootLoaderPlay {
public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string&)>;

    // What became of one output report.
    enum class Step {
        Answered, // a reply was queued for its time (or none is due, as the script says)
        Stalled,  // the report never reaches the boot loader, and it takes no more
        Vanished, // the controller leaves the bus as the report arrives
    };

    CBootLoaderPlay(CScriptedController controller, Say say);

    // One output report as the kernel hands it over: its 32 bytes, or 33 with
    // the report ID byte that hidraw passes on (uhid keeps the buffer whole).
    // Either way the boot loader sees byte 0 = report ID 0.
    Step OnOutput(std::span<const std::uint8_t> data);

    // The reply due first, once its time has come; null when none is due.
    // An input report of a device without report IDs starts with its data.
    const std::vector<std::uint8_t>* DueReply(Clock::time_point now) const;
    void PopReply() { m_pending.pop(); }
    bool RepliesWaiting() const { return !m_pending.empty(); }
    void DropReplies();
    // For poll(): milliseconds until the next reply is due, -1 when none waits.
    int MsUntilNextReply(Clock::time_point now) const;

    const CScriptedController& Scripted() const { return m_controller; }

private:
    struct PendingReply {
        Clock::time_point due;
        std::uint64_t sequence = 0;
        std::vector<std::uint8_t> input;
        // In the order of their times, and of the reports for equal times, as a
        // controller that answers a late command after a prompt one would.
        bool operator>(const PendingReply& other) const
        {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    CScriptedController m_controller;
    Say m_say;
    std::priority_queue<PendingReply, std::vector<PendingReply>, std::greater<>> m_pending;
    std::uint64_t m_nSequence = 0;
    bool m_bFramingNoted = false;
};

// The options both controller programs take.
struct ControllerOptions {
    std::string scriptPath;     // --script FILE
    std::optional<int> variant; // --variant 0|1
    std::string flashPath;      // --flash FILE
    std::string flashOutPath;   // --flash-out FILE
    std::string serial;         // --serial TEXT
    bool stopOnEof = false;     // --stop-on-eof
};

enum class OptionTaken { No, Yes, Bad };

// A program's own option at argv[i]: Yes when taken (with `i` moved past a
// value it takes), No when it is none of its own, Bad with `error` for a
// value that is not allowed.
using OtherOption = std::function<OptionTaken(int argc, char** argv, int& i, std::string& error)>;

// Parses the arguments: the shared options into `options`, every other one
// through `other`. False, with `error`, at the first that is wrong.
bool ParseControllerArguments(int argc, char** argv, ControllerOptions& options, const OtherOption& other,
                              std::string& error);

// What a controller starts from: its fault script, its variant (the option's,
// else the script's) and its first flash.
struct ControllerStart {
    FaultScript script;
    int variant = 0;
    std::vector<std::uint8_t> flash;
};

// 0 with `start` filled; otherwise the program's exit status, with `error`:
// 2 for a script or flash file that can't be read or a script that does not
// parse, 1 when the shipped image is not embedded.
int PrepareController(const ControllerOptions& options, ControllerStart& start, std::string& error);

// The fault script at `path`; an empty path gives the script of a controller
// that behaves. False, with `error` naming the line, for a script that does
// not parse or a file that can't be read.
bool LoadFaultScript(const std::string& path, FaultScript& script, std::string& error);
// The flash a controller starts from: the file at `path`, else the variant's
// shipped image one release behind.
std::optional<std::vector<std::uint8_t>> StartingFlash(const std::string& path, int variant, std::string& error);
bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The counters as the guest's scripts read them ("reports 12, erases 1, ...").
std::string CounterText(const SimCounters& counters);

// The signals that end a controller program (SIGTERM, SIGINT, SIGHUP) and
// `extra` ones, taken through one descriptor instead of handlers, so that the
// program's loop has one place to wait; SIGPIPE is blocked and never read.
class CSignalInbox {
public:
    explicit CSignalInbox(std::initializer_list<int> extra = {});
    bool IsValid() const { return m_fd.IsValid(); }
    const std::string& Error() const { return m_strError; }
    int Fd() const { return m_fd.Get(); }
    // The next signal that came, without waiting; 0 when none did.
    int Take() const;

private:
    CUniqueFd m_fd;
    std::string m_strError;
};

inline bool IsEndingSignal(int signal)
{
    return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

} // namespace qx17
