#include "app/console/console_program.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/console/console_window.h"
#include "app/console/image_digest.h"
#include "app/console/json_lines.h"
#include "app/console/output.h"
#include "app/console/record_file.h"
#include "app/console/shown_text.h"
#include "app/console/terminal.h"
#include "app/updater_app.h"
#include "app/updater_dialog.h"
#include "app/window_thread.h"
#include "app/window_thread_port.h"
#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "hid/selected_platform.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"

namespace qx17 {

const char* const kConsoleUsage =
    "Usage: qx17-updater-cli [-debug] [--yes] [--connect-only] [--device PATH] [--wait[=SECONDS]] [--json]\n"
    "  or:  qx17-updater-cli --station [--record FILE] [--device PATH] [--wait=SECONDS] [--json]\n"
    "  or:  qx17-updater-cli --list [--device PATH] [--json]\n"
    "  or:  qx17-updater-cli --help | -h | --version [--json]\n"
    "\n"
    "Updates the firmware of a Velto 25 controller that waits in its boot loader\n"
    "(hold two of its buttons while plugging it in). Runs start-up, then Connect,\n"
    "then Update when Connect enabled it, and ends when the update has ended.\n"
    "\n"
    "The log goes to standard output, one line per log line. Message boxes go to\n"
    "standard error, after the window's title; on a terminal each waits for Enter,\n"
    "and the progress bar and the elapsed time are drawn there.\n"
    "\n"
    "Before it erases the controller it asks, on a terminal, whether to go on\n"
    "(the controller's version and the one it will get, [y/N]). Without a\n"
    "terminal it updates only when --yes is given.\n"
    "\n"
    "  -debug           also log each image's version at start-up\n"
    "  --yes            update without asking, and never wait for Enter after a\n"
    "                   message box\n"
    "  --connect-only   stop after Connect\n"
    "  --list           list the controllers present in their boot loader, one a\n"
    "                   line (variant, vendor:product, device node, USB port path\n"
    "                   and serial number where known), without opening any\n"
    "  --device PATH    use only the controller at PATH: its device node\n"
    "                   (/dev/hidraw3), its USB port path (1-1.2) or its serial\n"
    "                   number (serial:A7B2; serial:A7* for those starting with\n"
    "                   A7). Without it, when several controllers are present,\n"
    "                   nothing is updated\n"
    "  --wait[=SECONDS] wait for a controller to arrive, at most SECONDS (the\n"
    "                   limit is attached: --wait=30)\n"
    "  --json           write JSON Lines on standard output and nothing else (see\n"
    "                   the README); message boxes never wait\n"
    "  --station        update unit after unit, without asking: wait for a\n"
    "                   controller, update it,\n"
    "                   print its record, wait until it has left, and again; Ctrl-C\n"
    "                   between units ends the station with a summary. Message\n"
    "                   boxes never wait. --wait=SECONDS ends the station when no\n"
    "                   unit arrives within that time\n"
    "  --record FILE    with --station: append each unit's record to FILE (a\n"
    "                   regular file), one JSON line per unit, written out as\n"
    "                   soon as the unit ends\n"
    "  --help, -h, -?   show this text\n"
    "  --version        show the program's version (as JSON with --json)\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) never cuts an update off: the update goes on to\n"
    "its end and the program then exits with its status.\n"
    "\n"
    "Environment:\n"
    "  QX17_DEVICE=simulated   talk to the simulated controller instead of a real\n"
    "                          device\n"
    "  QX17_SIM_SCRIPT=<file>  the simulated controller's fault script (see the\n"
    "                          README)\n"
    "\n"
    "Exit status:\n"
    "  0  the update completed (with --connect-only: the controller is connected;\n"
    "     with --list: a controller is present; with --station: no unit failed)\n"
    "  1  the update failed (with --station: a unit failed)\n"
    "  2  bad usage, a bad QX17_DEVICE setting, several controllers and no\n"
    "     --device, or an update without a terminal and without --yes\n"
    "  3  no controller found (with --wait: none arrived in time)\n"
    "  4  the controller is not in upgrade mode\n"
    "  5  no update possible: Update was not enabled (an image failed its\n"
    "     check or start-up failed; see the log)\n"
    "  6  the update was declined at the question; nothing was erased\n"
    "  128+n  ended by signal n outside an update\n";

namespace {

constexpr const char* kProgram = "qx17-updater-cli";

void ErrorLine(const std::string& message)
{
    StandardError().Write(std::string(kProgram) + ": " + message + "\n");
}

std::string Hex4(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFFU));
    return text;
}

std::string ImageSha256(const CBinBuffer& image)
{
    return Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    if (const std::tm* converted = std::gmtime(&seconds))
        utc = *converted;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

JsonObject TextOrNull(const std::string& text)
{
    return text.empty() ? JsonObject() : JsonObject(text);
}

// A controller in its boot loader, as the platform lists it.
struct FoundController {
    DeviceVariant variant = 0;
    HidInterfaceInfo interface;
};

std::vector<FoundController> FindControllers(const std::vector<HidInterfaceInfo>& interfaces,
                                             const CDescriptorTable& descriptors)
{
    std::vector<FoundController> found;
    for (const HidInterfaceInfo& interface : interfaces) {
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            const auto index = static_cast<std::size_t>(variant);
            if (interface.attributes.vendorId == descriptors.m_nVid[index]
                && interface.attributes.productId == descriptors.m_nPid[index]) {
                found.push_back({variant, interface});
                break;
            }
        }
    }
    return found;
}

// What the system says of a device goes to a terminal escaped: a serial
// number is whatever the device reports.
std::string DescribeController(const FoundController& controller)
{
    std::string line = "variant " + std::to_string(controller.variant) + "  " +
                       Hex4(controller.interface.attributes.vendorId) + ":" +
                       Hex4(controller.interface.attributes.productId) + "  " + ShownSafely(controller.interface.path);
    if (!controller.interface.portPath.empty())
        line += "  port " + ShownSafely(controller.interface.portPath);
    if (!controller.interface.serialNumber.empty())
        line += "  serial " + ShownSafely(controller.interface.serialNumber);
    return line;
}

JsonObject ControllerJson(const FoundController& controller)
{
    return {{"variant", controller.variant},
            {"vendorId", Hex4(controller.interface.attributes.vendorId)},
            {"productId", Hex4(controller.interface.attributes.productId)},
            {"node", controller.interface.path},
            {"port", TextOrNull(controller.interface.portPath)},
            {"serial", TextOrNull(controller.interface.serialNumber)}};
}

// How one run or one station unit ended: the fields of the outcome object.
struct Outcome {
    std::string status;
    int exitStatus = 0;
    std::optional<DeviceVariant> variant;
    std::string node;
    std::string port;
    std::string serial;
    std::string oldVersion;
    std::string newVersion;
    std::string imageSha256;
    std::optional<long long> durationMs;
    std::optional<FailedAttemptCounts> failed;
};

Outcome StatusOnly(const std::string& status, int exitStatus)
{
    Outcome outcome;
    outcome.status = status;
    outcome.exitStatus = exitStatus;
    return outcome;
}

JsonObject OutcomeJson(const Outcome& outcome)
{
    JsonObject object{{"status", outcome.status}, {"exitStatus", outcome.exitStatus}};
    object["variant"] = outcome.variant ? JsonObject(*outcome.variant) : JsonObject();
    object["node"] = TextOrNull(outcome.node);
    object["port"] = TextOrNull(outcome.port);
    object["serial"] = TextOrNull(outcome.serial);
    object["oldVersion"] = TextOrNull(outcome.oldVersion);
    object["newVersion"] = TextOrNull(outcome.newVersion);
    object["imageSha256"] = TextOrNull(outcome.imageSha256);
    object["durationMs"] = outcome.durationMs ? JsonObject(*outcome.durationMs) : JsonObject();
    if (outcome.failed) {
        const FailedAttemptCounts& failed = *outcome.failed;
        object["failedAttempts"] = {{"start", failed[0]}, {"erase", failed[1]}, {"data", failed[2]},
                                    {"version", failed[3]}, {"end", failed[4]}};
    } else {
        object["failedAttempts"] = JsonObject();
    }
    return object;
}

} // namespace

JsonObject ResultJson(const std::string& status, int exitStatus)
{
    return OutcomeJson(StatusOnly(status, exitStatus));
}

namespace {

int Finish(const Outcome& outcome, CJsonLines* json)
{
    if (json != nullptr)
        json->Write("result", OutcomeJson(outcome));
    return outcome.exitStatus;
}

// The descriptors' IDs without the dialog's start-up, for --list.
bool LoadControllerIds(CDescriptorTable& table, std::string& error)
{
    std::wstring last;
    const LogSink keepLast = [&last](const std::wstring& line) { last = line; };
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        if (!LoadDescriptor(CResourceStore::Embedded(), variant, table, keepLast)) {
            error = "can't read the descriptor of variant " + std::to_string(variant) + ": " + WideToUtf8(last);
            return false;
        }
    }
    return true;
}

class CConsoleProgram {
public:
    CConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine)
        : m_line(line), m_policy(policy), m_json(json), m_bTerminal(StandardErrorIsTerminal()), m_bStatusLine(statusLine)
    {
    }

    int Run();

private:
    struct Session;

    int RunList();
    int RunOne();
    int RunStation();
    Outcome RunUnit(Session& session, const std::optional<FoundController>& expected);
    // Asks the person at the terminal whether to erase the controller.
    bool Confirmed(const CQX17UpdaterDlg& dialog, DeviceVariant variant);

    // The controllers in their boot loader that the platform lists (only the
    // one --device names, with it). Nullopt, after reporting, when the
    // platform can't list.
    std::optional<std::vector<FoundController>> Controllers(const CDescriptorTable& descriptors);
    // Refuses to pick one of several controllers. Returns kExitUsage.
    int RefuseSeveral(const std::vector<FoundController>& controllers);
    enum class WaitEnd { Arrived, TimedOut, Interrupted, Failed };
    WaitEnd WaitForController(IHidBusWatch& watch, const CDescriptorTable& descriptors, const std::string& what,
                              std::vector<FoundController>& found);
    WaitEnd WaitForDeparture(IHidBusWatch& watch, const std::string& node);
    std::unique_ptr<IHidBusWatch> Watch(const char* option);
    // A platform service that an option needs; false, after reporting, when
    // the platform lacks it.
    bool NeedListing(const char* option);

    const CommandLine& m_line;
    CInterruptPolicy& m_policy;
    CJsonLines* m_json;
    const bool m_bTerminal;
    const bool m_bStatusLine;
    std::unique_ptr<CQX17UpdaterApp> m_app;
    std::shared_ptr<IHidPlatform> m_platform;
    std::shared_ptr<IHidPlatform> m_selected; // m_platform, narrowed to --device when given
};

// The dialog and its console window.
struct CConsoleProgram::Session {
    Session(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine,
            std::shared_ptr<IHidPlatform> platform)
        : console(loop, MakeOptions(line, policy, json, statusLine))
        , window(console, loop)
        , dialog(window, std::move(platform))
    {
        window.SetTimerHandler([this](int id) { dialog.OnTimer(id); });
    }

    static CConsoleWindow::Options MakeOptions(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json,
                                               bool statusLine)
    {
        CConsoleWindow::Options options;
        // A station is left alone for hours: its boxes never wait.
        options.waitForEnter = !line.yes && !line.station && StandardInputIsTerminal();
        options.drawStatus = StandardErrorIsTerminal() && statusLine;
        options.json = json;
        options.stopWaiting = [&policy] { return policy.Signal() != 0; };
        return options;
    }

    CWindowThread loop;
    CConsoleWindow console;
    CWindowThreadPort window;
    CQX17UpdaterDlg dialog;
};

int CConsoleProgram::Run()
{
    m_app = std::make_unique<CQX17UpdaterApp>(m_line.dialogArgs);
    std::string error;
    if (!m_app->InitInstance(error))
        return ReportUsageError(error, m_json, "setting");
    m_platform = m_app->Platform();
    m_selected = m_line.device ? MakeSelectedHidPlatform(m_platform, *m_line.device) : m_platform;

    if (m_line.list)
        return RunList();
    if (m_line.station)
        return RunStation();
    // An erase is never started on a guess: someone must have said yes,
    // on the command line or at the question, which needs a terminal.
    if (!m_line.yes && !m_line.connectOnly && !StandardInputIsTerminal())
        return ReportUsageError("updating without a terminal needs --yes (nothing was touched)", m_json);
    return RunOne();
}

bool CConsoleProgram::NeedListing(const char* option)
{
    std::string error;
    if (m_platform->ListInterfaces(error))
        return true;
    ReportUsageError(std::string(option) + " is not available: " + error, m_json, "platform");
    return false;
}

std::unique_ptr<IHidBusWatch> CConsoleProgram::Watch(const char* option)
{
    std::string error;
    std::unique_ptr<IHidBusWatch> watch = m_platform->WatchBus(error);
    if (!watch)
        ReportUsageError(std::string(option) + " is not available: " + error, m_json, "platform");
    return watch;
}

std::optional<std::vector<FoundController>> CConsoleProgram::Controllers(const CDescriptorTable& descriptors)
{
    std::string error;
    std::optional<std::vector<HidInterfaceInfo>> interfaces = m_selected->ListInterfaces(error);
    if (!interfaces)
        return std::nullopt;
    return FindControllers(*interfaces, descriptors);
}

int CConsoleProgram::RefuseSeveral(const std::vector<FoundController>& controllers)
{
    const std::string message = std::to_string(controllers.size()) +
                                " controllers are present; pick one with --device (its node, its port path or serial:NUMBER)";
    if (m_json != nullptr) {
        m_json->Write("error", {{"kind", "several-controllers"}, {"message", message}});
        for (const FoundController& controller : controllers)
            m_json->Write("controller", ControllerJson(controller));
    } else {
        std::string text = message + ":";
        for (const FoundController& controller : controllers)
            text += "\n  " + DescribeController(controller);
        ErrorLine(text);
    }
    return Finish(StatusOnly("several-controllers", kExitUsage), m_json);
}

int CConsoleProgram::RunList()
{
    if (!NeedListing("--list"))
        return kExitUsage;
    CDescriptorTable descriptors;
    std::string error;
    if (!LoadControllerIds(descriptors, error))
        return ReportUsageError(error, m_json, "setting");
    const auto controllers = Controllers(descriptors);
    const std::vector<FoundController> found = controllers.value_or(std::vector<FoundController>{});
    for (const FoundController& controller : found) {
        if (m_json != nullptr)
            m_json->Write("controller", ControllerJson(controller));
        else
            StandardOutput().Write(DescribeController(controller) + "\n");
    }
    return Finish(found.empty() ? StatusOnly("no-device", kExitNoDevice) : StatusOnly("listed", kExitCompleted),
                  m_json);
}

CConsoleProgram::WaitEnd CConsoleProgram::WaitForController(IHidBusWatch& watch, const CDescriptorTable& descriptors,
                                                            const std::string& what,
                                                            std::vector<FoundController>& found)
{
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        m_line.waitSeconds ? std::optional(Clock::now() + std::chrono::seconds(*m_line.waitSeconds)) : std::nullopt;
    bool told = false;
    for (;;) {
        const auto controllers = Controllers(descriptors);
        if (!controllers)
            return WaitEnd::Failed;
        if (!controllers->empty()) {
            found = *controllers;
            return WaitEnd::Arrived;
        }
        if (!told) {
            told = true;
            const std::string limit =
                m_line.waitSeconds ? "at most " + std::to_string(*m_line.waitSeconds) + " s; " : "";
            if (m_json != nullptr) {
                m_json->Write("waiting", {{"for", what},
                                          {"device", m_line.device ? JsonObject(*m_line.device) : JsonObject()},
                                          {"seconds", m_line.waitSeconds ? JsonObject(*m_line.waitSeconds)
                                                                         : JsonObject()}});
            } else if (m_bTerminal) {
                StandardError().Write("Waiting for " + ShownSafely(what) + " (" + limit + "Ctrl-C to stop)\n");
            }
        }
        std::optional<std::chrono::milliseconds> left;
        if (deadline) {
            left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left->count() <= 0)
                return WaitEnd::TimedOut;
        }
        switch (watch.Wait(left)) {
        case BusWait::Changed:
            break;
        case BusWait::TimedOut:
            break; // the deadline is checked above, after one more look
        case BusWait::Cancelled:
            return WaitEnd::Interrupted;
        case BusWait::Failed:
            return WaitEnd::Failed;
        }
    }
}

CConsoleProgram::WaitEnd CConsoleProgram::WaitForDeparture(IHidBusWatch& watch, const std::string& node)
{
    for (;;) {
        std::string error;
        const auto interfaces = m_platform->ListInterfaces(error);
        if (!interfaces)
            return WaitEnd::Failed;
        const bool present = std::ranges::any_of(
            *interfaces, [&node](const HidInterfaceInfo& interface) { return interface.path == node; });
        if (!present)
            return WaitEnd::Arrived;
        switch (watch.Wait(std::nullopt)) {
        case BusWait::Changed:
        case BusWait::TimedOut:
            break;
        case BusWait::Cancelled:
            return WaitEnd::Interrupted;
        case BusWait::Failed:
            return WaitEnd::Failed;
        }
    }
}

Outcome CConsoleProgram::RunUnit(Session& session, const std::optional<FoundController>& expected)
{
    CQX17UpdaterDlg& dialog = session.dialog;
    Outcome outcome;
    if (expected) {
        outcome.node = expected->interface.path;
        outcome.port = expected->interface.portPath;
        outcome.serial = expected->interface.serialNumber;
    }

    dialog.OnBnClickedConnect();
    switch (dialog.LastConnectOutcome()) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::NotInUpgradeMode:
        outcome.status = "not-in-upgrade-mode";
        outcome.exitStatus = kExitNotInUpgradeMode;
        outcome.node = dialog.Link().Path();
        outcome.failed = FailedAttemptCounts{dialog.FailedAttempts()[0], 0, 0, 0, 0};
        return outcome;
    case ConnectOutcome::NoDevice:
    case ConnectOutcome::None:
        outcome.status = "no-device";
        outcome.exitStatus = kExitNoDevice;
        return outcome;
    }

    const DeviceVariant variant = dialog.ConnectedVariant();
    outcome.variant = variant;
    if (outcome.node != dialog.Link().Path()) {
        // Not the one listed before: take what the platform says of this one.
        outcome.node = dialog.Link().Path();
        outcome.port.clear();
        outcome.serial.clear();
        std::string error;
        if (const auto interfaces = m_platform->ListInterfaces(error)) {
            for (const HidInterfaceInfo& interface : *interfaces) {
                if (interface.path == outcome.node) {
                    outcome.port = interface.portPath;
                    outcome.serial = interface.serialNumber;
                }
            }
        }
    }
    outcome.oldVersion = WideToUtf8(dialog.ConnectedVersionText());
    outcome.failed = FailedAttemptCounts{dialog.FailedAttempts()[0], 0, 0, 0, 0};
    if (m_json != nullptr) {
        m_json->Write("connected", {{"variant", variant},
                                    {"node", TextOrNull(outcome.node)},
                                    {"port", TextOrNull(outcome.port)},
                                    {"serial", TextOrNull(outcome.serial)},
                                    {"version", outcome.oldVersion}});
    }
    if (m_line.connectOnly) {
        outcome.status = "connected";
        outcome.exitStatus = kExitCompleted;
        return outcome;
    }
    if (!session.window.IsControlEnabled(IDC_BTN_UPDATE)) {
        outcome.status = "update-not-possible";
        outcome.exitStatus = kExitUpdateNotPossible;
        return outcome;
    }

    if (!m_line.yes && !m_line.station && !Confirmed(dialog, variant)) {
        ErrorLine("the update was declined; nothing was erased");
        outcome.status = "declined";
        outcome.exitStatus = kExitDeclined;
        return outcome;
    }

    outcome.imageSha256 = ImageSha256(dialog.Image(variant));
    // From here on a signal waits for the update's end.
    m_policy.Enter(m_line.station ? CInterruptPolicy::Stage::FinishUnit : CInterruptPolicy::Stage::FinishUpdate);
    const auto started = std::chrono::steady_clock::now();
    dialog.OnBnClickedUpdate();
    // The run is over once the worker has returned and the clock's tick has
    // brought the window back to idle.
    session.loop.RunUntil([&] { return !dialog.WorkerRunning() && !session.window.IsTimerRunning(0); });
    dialog.WaitForWorker();
    // Whatever the worker handed over without waiting (the bar's last
    // position) is shown before the outcome.
    session.loop.ProcessPending();
    outcome.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    outcome.failed = dialog.FailedAttempts();
    if (dialog.LastUpdateOutcome() == UpdateOutcome::Completed) {
        outcome.status = "completed";
        outcome.exitStatus = kExitCompleted;
        outcome.newVersion = WideToUtf8(dialog.UpdatedVersionText());
    } else {
        outcome.status = "update-failed";
        outcome.exitStatus = kExitUpdateFailed;
    }
    return outcome;
}

bool CConsoleProgram::Confirmed(const CQX17UpdaterDlg& dialog, DeviceVariant variant)
{
    const std::string from = WideToUtf8(dialog.ConnectedVersionText());
    const std::string to = WideToUtf8(BinImageVersionText(dialog.Image(variant), dialog.Descriptors(), variant));
    StandardError().Write("Erase the controller (version " + ShownSafely(from) + ") and write version " + to +
                          "? [y/N] ");
    std::string answer;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        answer += buffer;
        if (answer.back() == '\n') {
            answer.pop_back();
            break;
        }
    }
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

int CConsoleProgram::RunOne()
{
    if (m_line.device && !NeedListing("--device"))
        return kExitUsage;
    std::unique_ptr<IHidBusWatch> watch;
    if (m_line.wait) {
        // Made before the first look at the bus, so that nothing arriving
        // in between is missed.
        watch = Watch("--wait");
        if (!watch)
            return kExitUsage;
    }

    Session session(m_line, m_policy, m_json, m_bStatusLine, m_selected);
    // A start-up that failed leaves "Update" disabled, which the run reports.
    m_app->StartDialog(session.dialog);
    const CDescriptorTable& descriptors = session.dialog.Descriptors();

    std::optional<FoundController> expected;
    if (watch) {
        const std::string what = "a controller in its boot loader" +
                                 (m_line.device ? " at " + *m_line.device : std::string());
        std::vector<FoundController> found;
        m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get());
        const WaitEnd end = WaitForController(*watch, descriptors, what, found);
        m_policy.Enter(CInterruptPolicy::Stage::EndAtOnce);
        switch (end) {
        case WaitEnd::Arrived:
            break;
        case WaitEnd::TimedOut: {
            const std::string message =
                "no controller arrived within " + std::to_string(m_line.waitSeconds.value_or(0)) + " s";
            if (m_json != nullptr)
                m_json->Write("error", {{"kind", "timed-out"}, {"message", message}});
            else
                ErrorLine(message);
            return Finish(StatusOnly("timed-out", kExitNoDevice), m_json);
        }
        case WaitEnd::Interrupted:
            // Enter above has ended the program.
            return Finish(StatusOnly("interrupted", kExitUsage), m_json);
        case WaitEnd::Failed:
            return ReportUsageError("the wait for a controller failed: the bus can no longer be watched", m_json,
                                    "platform");
        }
    }

    // Where the platform can list them, a choice between several
    // controllers is the person's, never the first found.
    if (const auto controllers = Controllers(descriptors)) {
        if (controllers->size() > 1 && !m_line.device)
            return RefuseSeveral(*controllers);
        if (controllers->size() == 1)
            expected = controllers->front();
    }
    return Finish(RunUnit(session, expected), m_json);
}

int CConsoleProgram::RunStation()
{
    if (!NeedListing("--station"))
        return kExitUsage;
    std::unique_ptr<IHidBusWatch> watch = Watch("--station");
    if (!watch)
        return kExitUsage;

    std::unique_ptr<CRecordFile> record;
    if (m_line.recordPath) {
        std::string error;
        record = CRecordFile::Open(*m_line.recordPath, error);
        if (!record)
            return ReportUsageError("can't open the record file '" + ShownSafely(*m_line.recordPath) + "': " + error,
                                    m_json, "setting");
        if (record->FragmentEnded())
            ErrorLine("the record file '" + ShownSafely(*m_line.recordPath) +
                      "' ended in a cut-off line; the records start on a new line after it");
    }

    Session session(m_line, m_policy, m_json, m_bStatusLine, m_selected);
    m_app->StartDialog(session.dialog);
    const CDescriptorTable& descriptors = session.dialog.Descriptors();
    const std::string what = "the next unit" + (m_line.device ? " at " + *m_line.device : std::string());

    unsigned units = 0;
    unsigned completed = 0;
    unsigned failed = 0;
    int status = kExitCompleted;
    const char* ending = "interrupted";
    for (;;) {
        std::vector<FoundController> found;
        if (!m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get()))
            break;
        const WaitEnd arrival = WaitForController(*watch, descriptors, what, found);
        if (arrival == WaitEnd::Interrupted)
            break;
        if (arrival == WaitEnd::TimedOut) {
            ending = "timed-out";
            break;
        }
        if (arrival == WaitEnd::Failed) {
            ending = "platform-error";
            status = kExitUsage;
            break;
        }
        if (found.size() > 1 && !m_line.device) {
            RefuseSeveral(found);
            ending = "several-controllers";
            status = kExitUsage;
            break;
        }
        if (!m_policy.Enter(CInterruptPolicy::Stage::FinishUnit))
            break;

        ++units;
        Outcome outcome = RunUnit(session, found.front());
        if (outcome.exitStatus == kExitCompleted)
            ++completed;
        else
            ++failed;
        JsonObject entry{{"unit", units}, {"time", UtcNow()}};
        const JsonObject fields = OutcomeJson(outcome);
        for (const auto& [key, value] : fields.items())
            entry[key] = value;
        if (record) {
            // One whole line per unit, out of the program and onto the disk at
            // once, so that a crash later (of the program or of the machine)
            // loses no unit that ended.
            std::string error;
            if (!record->Append(JsonLine("record", entry), error)) {
                // A unit without its record is a unit nobody can account for.
                ReportUsageError("can't write the record file '" + ShownSafely(*m_line.recordPath) + "': " + error +
                                     "; the station stops",
                                 m_json, "setting");
                return kExitUsage;
            }
        }
        if (m_json != nullptr) {
            m_json->Write("record", entry);
        } else {
            const std::string line =
                "Unit " + std::to_string(units) + ": " + outcome.status + ", " +
                (outcome.node.empty() ? "no node" : ShownSafely(outcome.node)) +
                (outcome.oldVersion.empty() ? "" : ", " + ShownSafely(outcome.oldVersion)) +
                (outcome.newVersion.empty() ? "" : " -> " + ShownSafely(outcome.newVersion)) + "\n";
            // A unit's line is its result: it reaches standard error when
            // standard output has gone.
            if (!StandardOutput().Write(line))
                StandardError().Write(line);
        }
        if (m_bTerminal && m_json == nullptr)
            StandardError().Write("Station: " + std::to_string(completed) + " completed, " + std::to_string(failed) +
                                  " failed\n");
        if (m_policy.Signal() != 0)
            break;

        // The same unit must never be updated twice: the next one is only
        // looked for once this one has left the bus.
        if (!m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get()))
            break;
        const std::string node = outcome.node.empty() ? found.front().interface.path : outcome.node;
        const WaitEnd departure = WaitForDeparture(*watch, node);
        if (departure == WaitEnd::Interrupted)
            break;
        if (departure == WaitEnd::Failed) {
            ending = "platform-error";
            status = kExitUsage;
            break;
        }
    }
    m_policy.Enter(CInterruptPolicy::Stage::FinishUnit);
    if (status == kExitCompleted && failed > 0)
        status = kExitUpdateFailed;

    if (m_json != nullptr) {
        m_json->Write("summary", {{"units", units}, {"completed", completed}, {"failed", failed}, {"ending", ending}});
        m_json->Write("result", ResultJson("station-ended", status));
    } else {
        StandardError().Write("Station ended (" + std::string(ending) + "): " + std::to_string(units) + " units, " +
                              std::to_string(completed) + " completed, " + std::to_string(failed) + " failed\n");
    }
    return status;
}

} // namespace

int ReportUsageError(const std::string& message, CJsonLines* json, const char* kind)
{
    if (json != nullptr) {
        json->Write("error", {{"kind", kind}, {"message", message}});
        json->Write("result", OutcomeJson(StatusOnly((std::string(kind) + "-error").c_str(), kExitUsage)));
    } else {
        ErrorLine(message);
    }
    return kExitUsage;
}

int RunConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine)
{
    CConsoleProgram program(line, policy, json, statusLine);
    return program.Run();
}

} // namespace qx17
