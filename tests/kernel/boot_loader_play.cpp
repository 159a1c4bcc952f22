/*
 * Plays a simulated boot loader for a caller's loop, and prepares what such a program starts from.
 * Arguments are parsed into options, from which a fault script, a variant and a starting flash are
 * derived, in that order, because the script can supply the variant. After that, each output
 * report goes through the scripted controller, and a reply waits in a time-ordered queue until the
 * loop finds it due, sends it and pops it. Signals come through a descriptor, so the same loop can
 * poll for them. Setup failures come back as error text.
 */
#include "tests/kernel/boot_loader_play.h"

#include <sys/signalfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace qx17 {

namespace {

// Report Size times Report Count is 8 x 32 = 256 bits, so 32 bytes each way. Report Size carries
// over to the output report, while the count is given again. Logical Maximum takes the two-byte
// form because HID reads a single 0xFF as -1. With no Report ID item, input reports must go out
// without an ID byte.
constexpr std::uint8_t kBootLoaderDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x20,       //   Report Count (32)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x20,       //   Report Count (32)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

// An existing but empty file gives an empty vector, which callers can tell from the nullopt of a
// file that does not open.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace

std::span<const std::uint8_t> BootLoaderReportDescriptor()
{
    return kBootLoaderDescriptor;
}

// `say` must hold a callable: the first output report calls it without a check.
CBootLoaderPlay::CBootLoaderPlay(CScriptedController controller, Say say)
    : m_controller(std::move(controller)), m_say(std::move(say))
{
}

CBootLoaderPlay::Step CBootLoaderPlay::OnOutput(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> report;
    // A report one byte short of the full length lacks its ID byte, so a 0 goes in front; any
    // other length is passed on unchanged.
    if (data.size() == kSimReportLength - 1)
        report.push_back(0);
    report.insert(report.end(), data.begin(), data.end());
    if (!m_bFramingNoted) {
        m_bFramingNoted = true;
        m_say("first output report: " + std::to_string(data.size()) + " bytes from the kernel"
              + (data.size() == kSimReportLength ? ", report ID byte included" : ""));
    }

    const SimOutcome outcome = m_controller.Exchange(report);
    // Replies already queued stay queued on a stall, unlike when the controller vanishes.
    if (outcome.stall)
        return Step::Stalled;
    if (outcome.vanish) {
        DropReplies();
        return Step::Vanished;
    }
    if (outcome.replyLength == 0)
        return Step::Answered;
    // The clamp keeps the copy below inside the reply buffer. The copy skips byte 0, the report
    // ID, so a length of 33 queues 32 bytes and a length of 1 queues an empty input.
    const std::size_t length = std::min(outcome.replyLength, outcome.reply.size());
    PendingReply reply;
    reply.due = Clock::now() + std::chrono::milliseconds(outcome.delayMs);
    reply.sequence = m_nSequence++;
    reply.input.assign(outcome.reply.begin() + 1, outcome.reply.begin() + static_cast<std::ptrdiff_t>(length));
    m_pending.push(std::move(reply));
    return Step::Answered;
}

// The pointer refers to the queue's top element, so use it before PopReply, DropReplies or another
// OnOutput changes the queue.
const std::vector<std::uint8_t>* CBootLoaderPlay::DueReply(Clock::time_point now) const
{
    if (m_pending.empty() || m_pending.top().due > now)
        return nullptr;
    return &m_pending.top().input;
}

void CBootLoaderPlay::DropReplies()
{
    while (!m_pending.empty())
        m_pending.pop();
}

int CBootLoaderPlay::MsUntilNextReply(Clock::time_point now) const
{
    if (m_pending.empty())
        return -1;
    // Rounding up keeps poll() from waking early: 0.4 ms left gives 1, not a busy loop of zero
    // waits. An overdue reply gives 0, since a negative time-out would make poll() wait without
    // limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_pending.top().due - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

namespace {

OptionTaken TakeControllerOption(int argc, char** argv, int& i, ControllerOptions& options, std::string& error)
{
    const std::string_view arg = argv[i];
    if (arg == "--stop-on-eof") {
        options.stopOnEof = true;
        return OptionTaken::Yes;
    }
    std::string* text = arg == "--script" ? &options.scriptPath
        : arg == "--flash"                ? &options.flashPath
        : arg == "--flash-out"            ? &options.flashOutPath
        : arg == "--serial"               ? &options.serial
                                          : nullptr;
    // An option whose value is missing also ends as No, with `i` unmoved, and so reaches the
    // caller's "unknown or incomplete" message.
    if ((text == nullptr && arg != "--variant") || i + 1 >= argc)
        return OptionTaken::No;
    const std::string value = argv[++i];
    if (text != nullptr) {
        *text = value;
        return OptionTaken::Yes;
    }
    if (value != "0" && value != "1") {
        error = "--variant takes 0 or 1";
        return OptionTaken::Bad;
    }
    options.variant = value == "1" ? 1 : 0;
    return OptionTaken::Yes;
}

} // namespace

bool ParseControllerArguments(int argc, char** argv, ControllerOptions& options, const OtherOption& other,
                              std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        // Copied before parsing, because taking a value moves `i` and the error must name the
        // option.
        const std::string arg = argv[i];
        OptionTaken taken = TakeControllerOption(argc, argv, i, options, error);
        if (taken == OptionTaken::No)
            taken = other(argc, argv, i, error);
        if (taken == OptionTaken::Bad)
            return false;
        if (taken == OptionTaken::No) {
            error = "unknown or incomplete argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

int PrepareController(const ControllerOptions& options, ControllerStart& start, std::string& error)
{
    if (!LoadFaultScript(options.scriptPath, start.script, error))
        return 2;
    // The option wins over the script: --variant 0 with a script for variant 1 starts variant 0.
    start.variant = options.variant.value_or(start.script.variant);
    std::optional<std::vector<std::uint8_t>> flash = StartingFlash(options.flashPath, start.variant, error);
    if (!flash)
        return options.flashPath.empty() ? 1 : 2;
    start.flash = std::move(*flash);
    return 0;
}

bool LoadFaultScript(const std::string& path, FaultScript& script, std::string& error)
{
    // Reset first, so that a failed load leaves the default script and nothing of an earlier one.
    script = FaultScript{};
    if (path.empty())
        return true;
    const auto text = ReadWholeFile(path);
    if (!text) {
        error = "cannot read the script " + path;
        return false;
    }
    FaultScriptParse parsed
        = ParseFaultScript(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!parsed.ok) {
        error = path + ": " + parsed.error;
        return false;
    }
    script = std::move(parsed.script);
    return true;
}

std::optional<std::vector<std::uint8_t>> StartingFlash(const std::string& path, int variant, std::string& error)
{
    if (!path.empty()) {
        auto flash = ReadWholeFile(path);
        if (!flash)
            error = "cannot read the flash " + path;
        return flash;
    }
    auto flash = OlderShippedFlash(variant);
    if (!flash)
        error = "the shipped image of variant " + std::to_string(variant) + " is not embedded";
    return flash;
}

bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, shows in the result.
    // A failed open also leaves the stream in a failed state and returns false.
    out.close();
    return static_cast<bool>(out);
}

std::string CounterText(const SimCounters& c)
{
    return "reports " + std::to_string(c.reportsSeen) + ", erases " + std::to_string(c.erases) + ", data accepted "
        + std::to_string(c.dataAccepted) + ", data refused " + std::to_string(c.dataRefused) + ", versions "
        + std::to_string(c.versionReplies) + ", ends " + std::to_string(c.ends) + ", not understood "
        + std::to_string(c.notUnderstood) + ", faults " + std::to_string(c.faults);
}

CSignalInbox::CSignalInbox(std::initializer_list<int> extra)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&signals, signal);
    for (const int signal : extra)
        sigaddset(&signals, signal);
    // Blocking comes before the descriptor exists, so a signal arriving in between stays pending
    // instead of ending the program. The mask outlasts this object and is inherited by threads
    // started later.
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        m_strError = std::string("sigprocmask: ") + std::strerror(errno);
        return;
    }
    // SIGPIPE stays blocked but is not delivered here, even if `extra` lists it; a write to a
    // closed pipe then fails with EPIPE.
    sigdelset(&signals, SIGPIPE);
    m_fd.Reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!m_fd.IsValid())
        m_strError = std::string("signalfd: ") + std::strerror(errno);
}

// Takes one signal per call, so a caller emptying the descriptor repeats until 0. A failed read
// gives 0 as well.
int CSignalInbox::Take() const
{
    signalfd_siginfo info{};
    if (::read(m_fd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

} // namespace qx17
