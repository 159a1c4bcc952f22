#include "app/console/console_program.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>

#include "app/console/console_run.h"
#include "app/support/image_digest.h"
#include "app/console/info.h"
#include "app/console/json_lines.h"
#include "app/console/output.h"
#include "app/console/parallel_run.h"
#include "app/support/shown_text.h"
#include "app/console/terminal.h"
#include "descriptor/string_util.h"
#include "hid/selected_platform.h"
#include "image/bin_image.h"

namespace qx17 {

namespace {

std::string ImageSha256(const CBinBuffer& image)
{
    return Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
}

} // namespace

CConsoleProgram::CConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine)
    : m_line(line), m_policy(policy), m_json(json), m_bTerminal(StandardErrorIsTerminal()), m_bStatusLine(statusLine)
{
}

int CConsoleProgram::Run()
{
    // What the program carries needs no controller, nor even a platform.
    if (m_line.info)
        return RunInfo(m_json);
    m_app = std::make_unique<CQX17UpdaterApp>(m_line.dialogArgs);
    std::string error;
    if (!m_app->InitInstance(error))
        return ReportUsageError(error, m_json, "setting");
    if (m_line.tracePath) {
        std::shared_ptr<CTraceWriter> trace = CTraceWriter::ToFile(std::filesystem::u8path(*m_line.tracePath), error);
        if (!trace)
            return ReportUsageError("can't write the trace file '" + ShownSafely(*m_line.tracePath) + "': " + error,
                                    m_json, "setting");
        m_app->StartTrace(std::move(trace), "qx17-updater-cli");
    }
    m_platform = m_app->Platform();
    if (m_line.logPath) {
        m_logFile = CLogFile::Open(*m_line.logPath, error);
        if (!m_logFile)
            return ReportUsageError("can't open the log file '" + ShownSafely(*m_line.logPath) + "': " + error, m_json,
                                    "setting");
    }
    m_selected = m_line.device ? MakeSelectedHidPlatform(m_platform, *m_line.device) : m_platform;

    if (m_line.list)
        return RunList();
    if (m_line.all || m_line.parallel)
        return RunParallel(m_line, m_policy, m_json, m_bStatusLine, *m_app, m_platform, m_selected);
    if (m_line.station)
        return RunStation();
    // An erase is never started on a guess: someone must have said yes,
    // on the command line or at the question, which needs a terminal.
    if (!m_line.yes && !m_line.connectOnly && !StandardInputIsTerminal())
        return ReportUsageError("updating without a terminal needs --yes (nothing was touched)", m_json);
    return RunOne();
}

std::unique_ptr<CConsoleFace> CConsoleProgram::StartFace()
{
    std::unique_ptr<CConsoleFace> face = CConsoleFace::Make(m_line, m_policy, m_json, m_bStatusLine, m_selected);
    // A log that is not a terminal gets plain progress lines instead of the bar.
    if (m_json == nullptr && !m_line.quiet && !m_bTerminal) {
        m_progressLines = std::make_unique<CProgressLines>(StandardError());
        face->Session().Subscribe(*m_progressLines);
    }
    if (m_logFile) {
        m_logFile->Header("qx17-updater-cli");
        face->Session().Subscribe(*m_logFile);
    }
    face->StartUp(*m_app);
    if (m_logFile)
        m_logFile->Firmware(face->Session());
    return face;
}

bool CConsoleProgram::NeedListing(const char* option)
{
    std::string error;
    if (m_platform->Enumerate(error))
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
    const std::optional<CHidEnumeration> present = m_selected->Enumerate(error);
    if (!present)
        return std::nullopt;
    return FindControllers(present->Interfaces(), descriptors);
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
    // An empty listing would look like a program that did nothing.
    if (found.empty() && m_json == nullptr)
        ErrorLine("no controller in its boot loader is present" +
                  (m_line.device ? " at " + ShownSafely(*m_line.device) : std::string()));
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
        const std::optional<CHidEnumeration> listed = m_platform->Enumerate(error);
        if (!listed)
            return WaitEnd::Failed;
        const bool present = std::ranges::any_of(
            listed->Interfaces(), [&node](const HidInterfaceInfo& interface) { return interface.path == node; });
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

RunOutcome CConsoleProgram::RunUnit(CConsoleFace& face, const std::optional<FoundController>& expected)
{
    const std::string startedAt = UtcNow();
    RunOutcome outcome = RunUnitSteps(face, expected);
    outcome.startedAt = startedAt;
    outcome.endedAt = UtcNow();
    if (outcome.variant) {
        const CUpdateSession& session = face.Session();
        outcome.firmwareVersion =
            WideToUtf8(BinImageVersionText(session.Image(*outcome.variant), session.Descriptors(), *outcome.variant));
    }
    if (m_logFile)
        m_logFile->Outcome(outcome);
    return outcome;
}

RunOutcome CConsoleProgram::RunUnitSteps(CConsoleFace& face, const std::optional<FoundController>& expected)
{
    CUpdateSession& session = face.Session();
    RunOutcome outcome;
    if (expected) {
        outcome.node = expected->interface.path;
        outcome.port = expected->interface.portPath;
        outcome.serial = expected->interface.serialNumber;
    }

    const ConnectResult connected = session.Connect();
    switch (connected.outcome) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::NotInUpgradeMode:
        outcome.status = "not-in-upgrade-mode";
        outcome.exitStatus = kExitNotInUpgradeMode;
        outcome.node = connected.node;
        outcome.failed = FailedAttemptCounts{connected.failedStartAttempts, 0, 0, 0, 0};
        Explain(outcome, ConnectFailure(connected));
        return outcome;
    case ConnectOutcome::NoDevice:
    case ConnectOutcome::None:
        outcome.status = "no-device";
        outcome.exitStatus = kExitNoDevice;
        Explain(outcome, ConnectFailure(connected));
        return outcome;
    }

    const DeviceVariant variant = connected.variant;
    outcome.variant = variant;
    if (outcome.node != connected.node) {
        // Not the one listed before: take what the platform says of this one.
        outcome.node = connected.node;
        outcome.port.clear();
        outcome.serial.clear();
        std::string error;
        if (const std::optional<CHidEnumeration> present = m_platform->Enumerate(error)) {
            for (const HidInterfaceInfo& interface : present->Interfaces()) {
                if (interface.path == outcome.node) {
                    outcome.port = interface.portPath;
                    outcome.serial = interface.serialNumber;
                }
            }
        }
    }
    outcome.oldVersion = WideToUtf8(connected.version);
    outcome.failed = FailedAttemptCounts{connected.failedStartAttempts, 0, 0, 0, 0};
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
    if (!connected.updatePossible) {
        outcome.status = "update-not-possible";
        outcome.exitStatus = kExitUpdateNotPossible;
        return outcome;
    }

    if (m_line.skipCurrent) {
        const std::wstring imageVersion = BinImageVersionText(session.Image(variant), session.Descriptors(), variant);
        if (connected.version == imageVersion) {
            ErrorLine("the controller already has version " + ShownSafely(outcome.oldVersion) +
                      "; nothing was erased (--skip-current)");
            outcome.status = "skipped";
            outcome.exitStatus = kExitCompleted;
            return outcome;
        }
    }

    if (!m_line.yes && !m_line.station && !Confirmed(session, variant)) {
        ErrorLine("the update was declined; nothing was erased");
        outcome.status = "declined";
        outcome.exitStatus = kExitDeclined;
        return outcome;
    }

    outcome.imageSha256 = ImageSha256(session.Image(variant));
    // From here on a signal waits for the update's end.
    m_policy.Enter(m_line.station ? CInterruptPolicy::Stage::FinishUnit : CInterruptPolicy::Stage::FinishUpdate);
    const auto started = std::chrono::steady_clock::now();
    if (session.StartUpdate())
        face.FinishUpdate();
    outcome.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const UpdateResult updated = session.LastUpdate();
    outcome.failed = updated.failedAttempts;
    if (updated.outcome == UpdateOutcome::Completed) {
        outcome.status = "completed";
        outcome.exitStatus = kExitCompleted;
        outcome.newVersion = WideToUtf8(updated.newVersion);
    } else {
        outcome.status = "update-failed";
        outcome.exitStatus = kExitUpdateFailed;
        Explain(outcome, UpdateFailure(updated));
    }
    return outcome;
}

void CConsoleProgram::Explain(RunOutcome& outcome, const RunFailure& failure)
{
    outcome.failure = failure;
    // Standard output stays the dialog's log; the explanation follows the box.
    if (m_json == nullptr)
        ErrorLine(FailureLine(failure));
}

bool CConsoleProgram::Confirmed(const CUpdateSession& session, DeviceVariant variant)
{
    const std::string from = WideToUtf8(session.LastConnect().version);
    const std::string to = WideToUtf8(BinImageVersionText(session.Image(variant), session.Descriptors(), variant));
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

    // A start-up that failed makes an update impossible, which the run reports.
    const std::unique_ptr<CConsoleFace> face = StartFace();
    const CDescriptorTable& descriptors = face->Session().Descriptors();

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
    return Finish(RunUnit(*face, expected), m_json);
}


void CConsoleProgram::SayWhereTheTraceStopped() const
{
    if (!m_app || !m_app->Trace())
        return;
    // The run itself went as its status says; only the trace lacks its end.
    if (const std::string problem = m_app->Trace()->Writer()->Problem(); !problem.empty())
        ErrorLine("the trace file '" + ShownSafely(m_line.tracePath.value_or("")) +
                  "' stops before the run's end: " + problem);
}

int RunConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine)
{
    CConsoleProgram program(line, policy, json, statusLine);
    const int status = program.Run();
    program.SayWhereTheTraceStopped();
    return status;
}

} // namespace qx17
