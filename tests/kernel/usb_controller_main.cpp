// qx17-usb-controller: the simulated controller's boot loader as a USB device
// in the test guest. It makes a gadget through configfs with the kernel's HID
// function (the boot loader's IDs, a serial number, its report descriptor of
// 32-byte reports without IDs, interrupt endpoints in and out, full speed),
// binds it to a UDC of dummy_hcd and plays the boot loader on /dev/hidgN, so
// that the updater reaches it through usbhid, hid-generic and hidraw, with the
// port path and serial number in sysfs that a controller plugged in has.
//
//   qx17-usb-controller [--script FILE] [--variant 0|1] [--flash FILE]
//                       [--flash-out FILE] [--serial TEXT] [--udc NAME]
//                       [--restart MS] [--firmware-product ID] [--stop-on-eof]
//
//   --script FILE     a fault script (sim/README.md): what the boot loader does
//                     wrong, and when, as for qx17-uhid-controller; and the
//                     units that come and go in the socket ("arrive", "units",
//                     "leave", "next", "unit"). "vanish" unbinds the gadget;
//                     "stall" makes the boot loader stop reading its endpoint
//                     for good (below). "units ... together", "transfer" and
//                     "save" are not played: start one program per socket.
//   --variant 0|1     the variant (product 0x0001 or 0x0002); the script's
//                     "variant" line otherwise, else 0.
//   --flash FILE      the first unit's flash; otherwise, as for every later
//                     unit, the variant's shipped image one release behind.
//   --flash-out FILE  where each unit's flash is written when the program ends;
//                     "%u" stands for the unit's number (1, 2, ...).
//   --serial TEXT     the serial number string; "%u" stands for the unit's
//                     number, so that each unit of a socket has its own.
//   --udc NAME        the UDC to bind to (dummy_udc.N); otherwise the first free.
//   --restart MS      once its reply to the end code has gone out, the
//                     controller restarts as a real one does: MS later it
//                     leaves the bus, and MS after that it comes back running
//                     its firmware (same serial number, the product ID of
//                     --firmware-product, no boot loader).
//   --firmware-product ID  the restarted controller's product ID (default
//                     0x0100: not a boot loader's, so no updater takes it).
//   --stop-on-eof     also end when standard input reaches end of file.
//
// SIGUSR1 unplugs the unit in the socket (the gadget leaves the bus); SIGUSR2
// plugs the next unit in (after unplugging the one there, if any). Each time a
// unit arrives as the boot loader the program prints "ready" on standard
// output. It ends on SIGTERM, SIGINT or SIGHUP (or end of input with
// --stop-on-eof), takes its gadget down and prints each unit's counters on
// standard error: one line as qx17-uhid-controller prints it when one unit
// came, else one per unit after "unit N (SERIAL): ". Exit status: 0 after a
// clean end, 1 when the gadget could not be made or bound, 2 for bad arguments.
//
// The kernel's HID function keeps four reports that have crossed the bus in
// buffers of its own before anyone reads them (it queues four requests on the
// OUT endpoint). A boot loader that stops reading therefore takes four more
// reports without a word; the fifth write is held by the host's USB stack
// (usbhid gives up after 5 s) and the updater's link gives up at its own
// time-out.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "hid/linux/unique_fd.h"
#include "sim/fault_script.h"
#include "sim/sim_controller.h"
#include "tests/kernel/boot_loader_play.h"
#include "tests/kernel/usb_gadget.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx17::CBootLoaderPlay;

constexpr const char* kProgram = "qx17-usb-controller";
constexpr const char* kGadgetPrefix = "qx17-";
constexpr std::uint16_t kDefaultFirmwareProduct = 0x0100;
constexpr std::uint16_t kReportLength = 32;

struct Options {
    qx17::ControllerOptions common;
    std::string udc;
    std::optional<std::uint32_t> restartMs;
    std::uint16_t firmwareProduct = kDefaultFirmwareProduct;
};

void Say(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

template <typename T>
std::optional<T> ParseNumber(const std::string& text, int base, T limit)
{
    std::string_view digits = text;
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > limit)
        return std::nullopt;
    return value;
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    const auto other = [&options](int count, char** words, int& i, std::string& error) {
        const std::string_view arg = words[i];
        if ((arg != "--udc" && arg != "--restart" && arg != "--firmware-product") || i + 1 >= count)
            return qx17::OptionTaken::No;
        const std::string value = words[++i];
        if (arg == "--udc") {
            options.udc = value;
        } else if (arg == "--restart") {
            options.restartMs = ParseNumber<std::uint32_t>(value, 10, qx17::kMaxScriptMilliseconds);
            if (!options.restartMs) {
                error = "--restart takes milliseconds, 0 to " + std::to_string(qx17::kMaxScriptMilliseconds);
                return qx17::OptionTaken::Bad;
            }
        } else if (const auto product = ParseNumber<std::uint16_t>(value, 16, 0xFFFF)) {
            options.firmwareProduct = *product;
        } else {
            error = "--firmware-product takes a product ID in hexadecimal (0x0100)";
            return qx17::OptionTaken::Bad;
        }
        return qx17::OptionTaken::Yes;
    };
    std::string error;
    if (!qx17::ParseControllerArguments(argc, argv, options.common, other, error)) {
        Say(error);
        return std::nullopt;
    }
    return options;
}

// `pattern` with each "%u" made the unit's number.
std::string ForUnit(std::string pattern, unsigned unit)
{
    const std::string number = std::to_string(unit);
    for (std::size_t at = pattern.find("%u"); at != std::string::npos; at = pattern.find("%u", at + number.size()))
        pattern.replace(at, 2, number);
    return pattern;
}

std::string IdText(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

// One controller that came into the socket, and what its boot loader did.
struct Unit {
    unsigned number = 0;
    std::string serial;
    CBootLoaderPlay play;
};

using Deadline = std::optional<Clock::time_point>;

int MsUntil(const Deadline& deadline, Clock::time_point now)
{
    if (!deadline)
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait, 0, 1 << 30));
}

int Sooner(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

bool Due(Deadline& deadline, Clock::time_point now)
{
    if (!deadline || *deadline > now)
        return false;
    deadline.reset();
    return true;
}

// The socket: the gadget, the unit in it, and the times at which units come
// and go.
class CSocket {
public:
    CSocket(const Options& options, qx17::FaultScript script, int variant, std::vector<std::uint8_t> firstFlash)
        : m_options(options), m_script(std::move(script)), m_nVariant(variant), m_firstFlash(std::move(firstFlash)),
          m_gadget(kGadgetPrefix + std::to_string(::getpid()), qx17::BootLoaderReportDescriptor(), kReportLength)
    {
    }

    bool Start()
    {
        if (!m_gadget.IsMade()) {
            Say(m_gadget.Error());
            return false;
        }
        m_arriveAt = Clock::now() + std::chrono::milliseconds(m_script.arriveMs);
        return true;
    }

    // One turn of the loop: waits for the endpoint, a signal, input or the
    // next time due, and deals with what came. False once the program is to end.
    bool Turn(const qx17::CSignalInbox& signals)
    {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const Deadline& deadline : {m_arriveAt, m_leaveAt, m_restartLeaveAt, m_restartBackAt})
            timeout = Sooner(timeout, MsUntil(deadline, now));
        if (m_unit && m_hidg.IsValid() && !m_bWriteBlocked)
            timeout = Sooner(timeout, m_unit->play.MsUntilNextReply(now));

        short endpointEvents = 0;
        if (m_hidg.IsValid()) {
            if (m_bReading)
                endpointEvents |= POLLIN;
            if (m_bWriteBlocked || m_restart == Restart::ReplyWritten)
                endpointEvents |= POLLOUT;
        }
        pollfd fds[3] = {{signals.Fd(), POLLIN, 0},
                         {endpointEvents != 0 ? m_hidg.Get() : -1, endpointEvents, 0},
                         {m_options.common.stopOnEof ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            Say(std::string("poll: ") + std::strerror(errno));
            m_nStatus = 1;
            return false;
        }
        if (fds[0].revents & POLLIN) {
            for (int signal = signals.Take(); signal != 0; signal = signals.Take()) {
                if (qx17::IsEndingSignal(signal))
                    return false;
                // A unit away for its restart can be taken out too.
                if (signal == SIGUSR1 && m_unit != nullptr) {
                    Say("SIGUSR1: the unit is unplugged");
                    LeaveForGood(Clock::now());
                } else if (signal == SIGUSR2) {
                    Say("SIGUSR2: the next unit is plugged in");
                    if (m_bOnBus || m_unit)
                        Unplug();
                    m_arriveAt.reset();
                    if (!Arrive(m_nUnits + 1))
                        return false;
                }
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP)) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                return false;
        }
        if (fds[1].revents & POLLOUT) {
            m_bWriteBlocked = false;
            // Room to write again after the end code's reply was written: the
            // host has taken it, and the restart begins.
            if (m_restart == Restart::ReplyWritten) {
                m_restart = Restart::None;
                m_restartLeaveAt = Clock::now() + std::chrono::milliseconds(*m_options.restartMs);
            }
        }
        if (fds[1].revents & POLLIN)
            ReadReports();
        SendDue();
        if (m_restart == Restart::ReplyQueued && !m_bWriteBlocked && m_unit && !m_unit->play.RepliesWaiting())
            m_restart = Restart::ReplyWritten;
        return Timers();
    }

    int Finish()
    {
        Unplug();
        for (const std::unique_ptr<Unit>& unit : m_units) {
            const std::string counters = qx17::CounterText(unit->play.Scripted().Controller().Counters());
            Say(m_units.size() == 1 ? counters
                                    : "unit " + std::to_string(unit->number) + " (" + unit->serial + "): " + counters);
            if (m_options.common.flashOutPath.empty())
                continue;
            const std::string path = ForUnit(m_options.common.flashOutPath, unit->number);
            if (!qx17::WriteFlashFile(path, unit->play.Scripted().Controller().Flash())) {
                Say("cannot write the flash to " + path);
                m_nStatus = 1;
            }
        }
        return m_nStatus;
    }

private:
    // A unit comes into the socket as the boot loader: a new controller, its
    // exchanges counted from 1.
    bool Arrive(unsigned number)
    {
        std::string error;
        std::optional<std::vector<std::uint8_t>> flash
            = number == 1 ? std::optional(m_firstFlash) : qx17::StartingFlash("", m_nVariant, error);
        if (!flash) {
            Say(error);
            m_nStatus = 1;
            return false;
        }
        m_nUnits = number;
        auto unit = std::make_unique<Unit>(Unit{
            number, ForUnit(m_options.common.serial, number),
            CBootLoaderPlay(qx17::CScriptedController(qx17::CSimController(std::move(*flash)),
                                                      m_script.ForUnit(number)),
                            Say)});
        m_unit = unit.get();
        m_units.push_back(std::move(unit));
        return Plug(qx17::kSimProductId[m_nVariant], true);
    }

    // Binds the gadget as the unit in the socket: its boot loader, or its
    // firmware after a restart.
    bool Plug(std::uint16_t product, bool bootLoader)
    {
        const qx17::UsbGadgetIdentity identity{qx17::kSimVendorId, product, "Velto",
                                               bootLoader ? "Velto 25 boot loader" : "Velto 25", m_unit->serial};
        if (!m_gadget.Bind(identity, m_strUdc)) {
            Say(m_gadget.Error());
            m_nStatus = 1;
            return false;
        }
        // Later units come into the same socket, at the same port.
        m_strUdc = m_gadget.Udc();
        m_bOnBus = true;
        Say("unit " + std::to_string(m_unit->number) + (m_unit->serial.empty() ? "" : " (" + m_unit->serial + ")")
            + " on the bus at " + m_strUdc + " as " + (bootLoader ? "the boot loader" : "its firmware") + ", "
            + IdText(qx17::kSimVendorId, product));
        if (!bootLoader)
            return true;
        const std::string node = m_gadget.HidgNode();
        m_hidg.Reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_hidg.IsValid()) {
            Say("open " + node + ": " + std::strerror(errno));
            m_nStatus = 1;
            return false;
        }
        m_bReading = true;
        m_bWriteBlocked = false;
        std::printf("ready\n");
        std::fflush(stdout);
        return true;
    }

    // The gadget leaves the bus; the unit stays in the socket (a restart) or
    // goes (Unplug).
    void Unbind()
    {
        m_hidg.Reset();
        if (m_unit)
            m_unit->play.DropReplies();
        if (m_bOnBus && !m_gadget.Unbind())
            Say(m_gadget.Error());
        m_bOnBus = false;
        m_restart = Restart::None;
    }

    void Unplug()
    {
        Unbind();
        m_unit = nullptr;
        m_leaveAt.reset();
        m_restartLeaveAt.reset();
        m_restartBackAt.reset();
    }

    // The unit is taken out; with units left in the script the next one
    // comes after the script's pause.
    void LeaveForGood(Clock::time_point now)
    {
        Unplug();
        if (m_nUnits < m_script.units)
            m_arriveAt = now + std::chrono::milliseconds(m_script.nextMs);
    }

    void ReadReports()
    {
        while (m_hidg.IsValid() && m_bReading) {
            std::array<std::uint8_t, 64> data{};
            const ssize_t got = ::read(m_hidg.Get(), data.data(), data.size());
            if (got < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    Say(std::string("read: ") + std::strerror(errno));
                return;
            }
            if (got == 0)
                return;
            const Clock::time_point now = Clock::now();
            if (m_script.leaves)
                m_leaveAt = now + std::chrono::milliseconds(m_script.leaveMs);
            const std::uint64_t endsBefore = m_unit->play.Scripted().Controller().Counters().ends;
            switch (m_unit->play.OnOutput(std::span<const std::uint8_t>(data.data(), static_cast<std::size_t>(got)))) {
            case CBootLoaderPlay::Step::Answered:
                if (m_options.restartMs && m_unit->play.Scripted().Controller().Counters().ends > endsBefore)
                    m_restart = Restart::ReplyQueued;
                break;
            case CBootLoaderPlay::Step::Stalled:
                // The report was read, so it is gone from the endpoint; the
                // boot loader reads no more, and the next four wait in the
                // driver's buffers (see the head of this file).
                Say("the boot loader stops reading its endpoint (stall)");
                m_bReading = false;
                break;
            case CBootLoaderPlay::Step::Vanished:
                Say("leaving the bus (vanish)");
                LeaveForGood(now);
                return;
            }
        }
    }

    void SendDue()
    {
        if (!m_unit || !m_hidg.IsValid())
            return;
        while (const std::vector<std::uint8_t>* input = m_unit->play.DueReply(Clock::now())) {
            if (::write(m_hidg.Get(), input->data(), input->size()) < 0) {
                if (errno == EAGAIN) {
                    // The host has not taken the last input report yet.
                    m_bWriteBlocked = true;
                    return;
                }
                Say(std::string("input report not sent: ") + std::strerror(errno));
            }
            m_unit->play.PopReply();
        }
    }

    bool Timers()
    {
        const Clock::time_point now = Clock::now();
        if (Due(m_leaveAt, now)) {
            Say("the unit is taken out (leave)");
            LeaveForGood(now);
        }
        if (Due(m_restartLeaveAt, now)) {
            Say("restarting: the boot loader leaves the bus");
            Unbind();
            m_restartBackAt = now + std::chrono::milliseconds(*m_options.restartMs);
        }
        if (Due(m_restartBackAt, now) && m_unit && !Plug(m_options.firmwareProduct, false))
            return false;
        if (Due(m_arriveAt, now) && !Arrive(m_nUnits + 1))
            return false;
        return true;
    }

    const Options& m_options;
    const qx17::FaultScript m_script;
    const int m_nVariant;
    const std::vector<std::uint8_t> m_firstFlash;
    qx17::CUsbGadget m_gadget;
    std::string m_strUdc;
    std::vector<std::unique_ptr<Unit>> m_units; // every unit that came, in order
    Unit* m_unit = nullptr;                       // the one in the socket, if any
    unsigned m_nUnits = 0;
    qx17::CUniqueFd m_hidg;
    bool m_bOnBus = false;
    bool m_bReading = false;
    bool m_bWriteBlocked = false;
    // Where a restart stands between the end code's acceptance and the reply
    // taken by the host.
    enum class Restart { None, ReplyQueued, ReplyWritten } m_restart = Restart::None;
    Deadline m_arriveAt;
    Deadline m_leaveAt;
    Deadline m_restartLeaveAt;
    Deadline m_restartBackAt;
    int m_nStatus = 0;
};

int Run(const Options& options)
{
    qx17::ControllerStart start;
    std::string error;
    if (const int status = qx17::PrepareController(options.common, start, error); status != 0) {
        Say(error);
        return status;
    }
    if (start.script.together || start.script.transferMs != 0 || !start.script.savePath.empty()) {
        Say("\"units ... together\", \"transfer\" and \"save\" are not played here: start one program per socket");
        return 2;
    }

    const qx17::CSignalInbox signals({SIGUSR1, SIGUSR2});
    if (!signals.IsValid()) {
        Say(signals.Error());
        return 1;
    }
    qx17::CUsbGadget::RemoveLeftovers(kGadgetPrefix);
    CSocket socket(options, std::move(start.script), start.variant, std::move(start.flash));
    if (!socket.Start())
        return 1;
    while (socket.Turn(signals)) {
    }
    return socket.Finish();
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options)
        return 2;
    return Run(*options);
}
