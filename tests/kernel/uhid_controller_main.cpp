// qx17-uhid-controller: the simulated controller's boot loader, presented to the
// kernel through /dev/uhid so that the updater reaches it through the real HID
// core and a real /dev/hidrawN, as it would reach the controller on USB.
//
//   qx17-uhid-controller [--script FILE] [--variant 0|1] [--flash FILE]
//                        [--flash-out FILE] [--name TEXT] [--serial TEXT] [--stop-on-eof]
//
//   --script FILE     a fault script (what the boot loader does wrong, and when);
//                     without it the boot loader behaves.
//   --variant 0|1     the variant to present (product 0x0001 or 0x0002); the
//                     script's "variant" line otherwise, else 0.
//   --flash FILE      the flash to start from; otherwise the shipped image of the
//                     variant one release behind (version 01 25).
//   --flash-out FILE  where to write the flash when the program ends.
//   --serial TEXT     the serial number the device reports (HID_UNIQ), so that
//                     a test tells several controllers apart.
//   --stop-on-eof     also end when standard input reaches end of file, so that a
//                     parent holding a pipe to it can't leave it running.
//
// It prints "ready" on standard output once the kernel has started the device,
// and ends on SIGTERM, SIGINT or SIGHUP (or end of input with --stop-on-eof),
// printing its counters on standard error. Exit status: 0 after a clean end,
// 1 when the device could not be created or the kernel failed it, 2 for bad
// arguments.
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "hid/linux/unique_fd.h"
#include "sim/fault_script.h"
#include "sim/sim_controller.h"
#include "tests/kernel/uhid_device.h"

namespace {

using qx17::CUniqueFd;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "qx17-uhid-controller";

struct Options {
    std::string scriptPath;
    std::optional<int> variant;
    std::string flashPath;
    std::string flashOutPath;
    std::string name = "Velto 25 boot loader";
    std::string serial;
    bool stopOnEof = false;
};

void Say(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--stop-on-eof") {
            options.stopOnEof = true;
        } else if (arg == "--script" && hasValue) {
            options.scriptPath = argv[++i];
        } else if (arg == "--flash" && hasValue) {
            options.flashPath = argv[++i];
        } else if (arg == "--flash-out" && hasValue) {
            options.flashOutPath = argv[++i];
        } else if (arg == "--name" && hasValue) {
            options.name = argv[++i];
        } else if (arg == "--serial" && hasValue) {
            options.serial = argv[++i];
        } else if (arg == "--variant" && hasValue) {
            const std::string value = argv[++i];
            if (value != "0" && value != "1") {
                Say("--variant takes 0 or 1");
                return std::nullopt;
            }
            options.variant = value == "1" ? 1 : 0;
        } else {
            Say("unknown or incomplete argument '" + arg + "'");
            return std::nullopt;
        }
    }
    return options;
}

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// A reply on its way back: due at a time, sent in the order of those times (and
// in the order of the reports for equal times), as a controller that answers a
// late command after a prompt one would.
struct PendingReply {
    Clock::time_point due;
    std::uint64_t sequence = 0;
    std::vector<std::uint8_t> input; // as UHID_INPUT2 carries it: no report ID byte
    bool operator>(const PendingReply& other) const
    {
        return due != other.due ? due > other.due : sequence > other.sequence;
    }
};

// The boot loader behind /dev/uhid.
class CUhidController {
public:
    CUhidController(qx17::CUhidDevice& device, qx17::CScriptedController controller)
        : m_device(device), m_controller(std::move(controller))
    {
    }

    // One UHID_OUTPUT: the report as the kernel hands it over, made into the
    // 33-byte report (ID first) that the boot loader logic takes.
    void OnOutput(const uhid_output_req& output)
    {
        const std::span<const std::uint8_t> data(output.data, std::min<std::size_t>(output.size, UHID_DATA_MAX));
        std::vector<std::uint8_t> report;
        // hidraw passes the report ID byte on even for a device that has no IDs
        // (uhid keeps the buffer whole); a stack that dropped it would hand over
        // 32 bytes. Either way the boot loader logic sees byte 0 = report ID.
        if (data.size() == qx17::kSimReportLength - 1)
            report.push_back(0);
        report.insert(report.end(), data.begin(), data.end());
        if (!m_bFramingNoted) {
            m_bFramingNoted = true;
            Say("first output report: " + std::to_string(data.size()) + " bytes from the kernel"
                + (data.size() == qx17::kSimReportLength ? ", report ID byte included" : ""));
        }

        const qx17::SimOutcome outcome = m_controller.Exchange(report);
        if (outcome.stall) {
            // The kernel has taken the report already, so the write cannot be
            // made to wait from here (see KernelUnresponsiveDevice in the link's
            // test); the report is dropped, never carried out, and not answered.
            return;
        }
        if (outcome.vanish) {
            Say("leaving the bus (vanish)");
            while (!m_pending.empty())
                m_pending.pop();
            m_device.Destroy();
            return;
        }
        if (outcome.replyLength == 0)
            return;
        // An input report of a device without report IDs starts with its data.
        const std::size_t length = std::min(outcome.replyLength, outcome.reply.size());
        PendingReply reply;
        reply.due = Clock::now() + std::chrono::milliseconds(outcome.delayMs);
        reply.sequence = m_nSequence++;
        reply.input.assign(outcome.reply.begin() + 1, outcome.reply.begin() + static_cast<std::ptrdiff_t>(length));
        m_pending.push(std::move(reply));
    }

    // Sends every reply that is due; returns the poll() time-out until the next.
    int SendDue()
    {
        const Clock::time_point now = Clock::now();
        while (!m_pending.empty() && m_pending.top().due <= now) {
            if (m_device.Exists() && !m_device.SendInput(m_pending.top().input))
                Say("input report refused: " + m_device.Error());
            m_pending.pop();
        }
        if (m_pending.empty())
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_pending.top().due - now);
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    }

    const qx17::CScriptedController& Scripted() const { return m_controller; }

private:
    qx17::CUhidDevice& m_device;
    qx17::CScriptedController m_controller;
    std::priority_queue<PendingReply, std::vector<PendingReply>, std::greater<>> m_pending;
    std::uint64_t m_nSequence = 0;
    bool m_bFramingNoted = false;
};

void ReportCounters(const qx17::SimCounters& c)
{
    Say("reports " + std::to_string(c.reportsSeen) + ", erases " + std::to_string(c.erases) + ", data accepted "
        + std::to_string(c.dataAccepted) + ", data refused " + std::to_string(c.dataRefused) + ", versions "
        + std::to_string(c.versionReplies) + ", ends " + std::to_string(c.ends) + ", not understood "
        + std::to_string(c.notUnderstood) + ", faults " + std::to_string(c.faults));
}

int Run(const Options& options)
{
    qx17::FaultScript script;
    if (!options.scriptPath.empty()) {
        const auto text = ReadFile(options.scriptPath);
        if (!text) {
            Say("cannot read the script " + options.scriptPath);
            return 2;
        }
        qx17::FaultScriptParse parsed
            = qx17::ParseFaultScript(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
        if (!parsed.ok) {
            Say(options.scriptPath + ": " + parsed.error);
            return 2;
        }
        script = std::move(parsed.script);
    }
    const int variant = options.variant.value_or(script.variant);

    std::optional<std::vector<std::uint8_t>> flash;
    if (!options.flashPath.empty()) {
        flash = ReadFile(options.flashPath);
        if (!flash) {
            Say("cannot read the flash " + options.flashPath);
            return 2;
        }
    } else {
        flash = qx17::OlderShippedFlash(variant);
        if (!flash) {
            Say("the shipped image of variant " + std::to_string(variant) + " is not embedded");
            return 1;
        }
    }

    // Signals arrive through a descriptor, so the loop has one place to wait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGPIPE);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        Say(std::string("sigprocmask: ") + std::strerror(errno));
        return 1;
    }
    sigdelset(&signals, SIGPIPE);
    const CUniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.IsValid()) {
        Say(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }

    qx17::CUhidDevice device;
    if (!device.IsOpen()) {
        Say(device.Error());
        return 1;
    }
    const qx17::UhidIdentity identity{options.name, BUS_USB, qx17::kSimVendorId,
                                      qx17::kSimProductId[variant], options.serial};
    if (!device.Create(identity, qx17::BootLoaderReportDescriptor())) {
        Say(device.Error());
        return 1;
    }

    CUhidController controller(
        device, qx17::CScriptedController(qx17::CSimController(std::move(*flash)), std::move(script)));

    int status = 0;
    bool running = true;
    int timeoutMs = -1;
    while (running) {
        pollfd fds[3] = {{device.Fd(), POLLIN, 0}, {signalFd.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = options.stopOnEof ? 3 : 2;
        if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) {
            Say(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        if (fds[1].revents & POLLIN)
            running = false;
        if (options.stopOnEof && (fds[2].revents & (POLLIN | POLLHUP))) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                running = false;
        }
        if (fds[0].revents & POLLIN) {
            uhid_event event{};
            const qx17::UhidRead read = device.ReadEvent(event);
            if (read == qx17::UhidRead::Failed) {
                Say(device.Error());
                status = 1;
                break;
            }
            if (read == qx17::UhidRead::Event) {
                switch (event.type) {
                case UHID_START:
                    std::printf("ready\n");
                    std::fflush(stdout);
                    break;
                case UHID_OUTPUT:
                    if (event.u.output.rtype == UHID_OUTPUT_REPORT)
                        controller.OnOutput(event.u.output);
                    break;
                case UHID_GET_REPORT:
                case UHID_SET_REPORT:
                    device.RefuseRequest(event);
                    break;
                default:
                    break;
                }
            }
        }
        timeoutMs = controller.SendDue();
    }

    ReportCounters(controller.Scripted().Controller().Counters());
    if (!options.flashOutPath.empty() && !WriteFile(options.flashOutPath, controller.Scripted().Controller().Flash())) {
        Say("cannot write the flash to " + options.flashOutPath);
        status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options)
        return 2;
    return Run(*options);
}
