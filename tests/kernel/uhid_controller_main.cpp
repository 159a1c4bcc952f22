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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fault_script.h"
#include "sim/sim_controller.h"
#include "tests/kernel/boot_loader_play.h"
#include "tests/kernel/uhid_device.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "qx17-uhid-controller";

struct Options {
    qx17::ControllerOptions common;
    std::string name = "Velto 25 boot loader";
};

void Say(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    const auto other = [&options](int count, char** words, int& i, std::string&) {
        if (std::string_view(words[i]) != "--name" || i + 1 >= count)
            return qx17::OptionTaken::No;
        options.name = words[++i];
        return qx17::OptionTaken::Yes;
    };
    std::string error;
    if (!qx17::ParseControllerArguments(argc, argv, options.common, other, error)) {
        Say(error);
        return std::nullopt;
    }
    return options;
}

// One UHID_OUTPUT: the report as the kernel hands it over.
void OnOutput(qx17::CUhidDevice& device, qx17::CBootLoaderPlay& play, const uhid_output_req& output)
{
    const std::span<const std::uint8_t> data(output.data, std::min<std::size_t>(output.size, UHID_DATA_MAX));
    switch (play.OnOutput(data)) {
    case qx17::CBootLoaderPlay::Step::Answered:
        break;
    case qx17::CBootLoaderPlay::Step::Stalled:
        // The kernel has taken the report already, so the write cannot be
        // made to wait from here (see KernelUnresponsiveDevice in the link's
        // test); the report is dropped, never carried out, and not answered.
        break;
    case qx17::CBootLoaderPlay::Step::Vanished:
        Say("leaving the bus (vanish)");
        device.Destroy();
        break;
    }
}

// Sends every reply that is due; returns the poll() time-out until the next.
int SendDue(qx17::CUhidDevice& device, qx17::CBootLoaderPlay& play)
{
    const Clock::time_point now = Clock::now();
    while (const std::vector<std::uint8_t>* input = play.DueReply(now)) {
        if (device.Exists() && !device.SendInput(*input))
            Say("input report refused: " + device.Error());
        play.PopReply();
    }
    return play.MsUntilNextReply(now);
}

int Run(const Options& options)
{
    qx17::ControllerStart start;
    std::string error;
    if (const int status = qx17::PrepareController(options.common, start, error); status != 0) {
        Say(error);
        return status;
    }
    const int variant = start.variant;

    const qx17::CSignalInbox signals;
    if (!signals.IsValid()) {
        Say(signals.Error());
        return 1;
    }

    qx17::CUhidDevice device;
    if (!device.IsOpen()) {
        Say(device.Error());
        return 1;
    }
    const qx17::UhidIdentity identity{options.name, BUS_USB, qx17::kSimVendorId,
                                      qx17::kSimProductId[variant], options.common.serial};
    if (!device.Create(identity, qx17::BootLoaderReportDescriptor())) {
        Say(device.Error());
        return 1;
    }

    qx17::CBootLoaderPlay play(
        qx17::CScriptedController(qx17::CSimController(std::move(start.flash)), std::move(start.script)), Say);

    int status = 0;
    bool running = true;
    int timeoutMs = -1;
    while (running) {
        pollfd fds[3] = {{device.Fd(), POLLIN, 0}, {signals.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = options.common.stopOnEof ? 3 : 2;
        if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) {
            Say(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        if (fds[1].revents & POLLIN)
            running = false;
        if (options.common.stopOnEof && (fds[2].revents & (POLLIN | POLLHUP))) {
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
                        OnOutput(device, play, event.u.output);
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
        timeoutMs = SendDue(device, play);
    }

    Say(qx17::CounterText(play.Scripted().Controller().Counters()));
    if (!options.common.flashOutPath.empty()
        && !qx17::WriteFlashFile(options.common.flashOutPath, play.Scripted().Controller().Flash())) {
        Say("cannot write the flash to " + options.common.flashOutPath);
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
