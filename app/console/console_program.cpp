#include "app/console/console_program.h"

#include <filesystem>

#include "app/assembly/updater_app.h"
#include "app/console/controllers.h"
#include "app/console/info.h"
#include "app/console/terminal.h"
#include "app/console/units_run.h"
#include "app/support/shown_text.h"
#include "bootloader/boot_loader.h"
#include "descriptor/string_util.h"
#include "hid/hid_device.h"
#include "hid/selected_platform.h"

namespace qx17 {

namespace {

int Refuse(CReport& report, ErrorKind kind, CRunStatus status, const std::string& message)
{
    report.Error(kind, message);
    report.Result(RunEnded(status));
    return status.Exit();
}

// --list --versions: the controller's boot loader greeted with the start code
// alone, which erases nothing, for the version it answers with; nullopt when
// it gave none.
std::optional<std::string> GreetedVersion(const std::shared_ptr<IHidPlatform>& platform,
                                          const CDescriptorTable& descriptors, const FoundController& controller)
{
    const auto index = static_cast<std::size_t>(controller.variant);
    CHIDDevice link(MakeSelectedHidPlatform(platform, controller.interface.path));
    if (!link.Open(descriptors.m_nVid[index], descriptors.m_nPid[index],
                   static_cast<std::uint32_t>(descriptors.m_nTimeout[index])))
        return std::nullopt;
    const ExchangeResult greeted = CBootLoader(link, descriptors, controller.variant, [](const std::wstring&) {}).Greet();
    if (!greeted.Accepted())
        return std::nullopt;
    return WideToUtf8(greeted.version);
}

int RunList(const CommandLine& line, CReport& report, const std::shared_ptr<IHidPlatform>& platform,
            const std::shared_ptr<IHidPlatform>& selected)
{
    std::string error;
    if (!platform->Enumerate(error))
        return Refuse(report, ErrorKind::Platform, CRunStatus::Kind::PlatformError,
                      "--list is not available: " + error);
    CDescriptorTable descriptors;
    if (!LoadControllerIds(descriptors, error))
        return Refuse(report, ErrorKind::Setting, CRunStatus::Kind::SettingError, error);
    const std::optional<CHidEnumeration> present = selected->Enumerate(error);
    const std::vector<FoundController> found =
        present ? FindControllers(present->Interfaces(), descriptors) : std::vector<FoundController>{};
    for (const FoundController& controller : found) {
        if (!line.versions) {
            report.Say("controller", ControllerJson(controller), DescribeController(controller) + "\n");
            continue;
        }
        const std::optional<std::string> version = GreetedVersion(platform, descriptors, controller);
        JsonObject fields = ControllerJson(controller);
        fields["version"] = version ? JsonObject(*version) : JsonObject();
        report.Say("controller", fields,
                   DescribeController(controller) + "  version " +
                       (version ? ShownSafely(*version) : std::string("unknown (it did not answer the start code)")) +
                       "\n");
    }
    // An empty listing would look like a program that did nothing; a
    // --device that names none of those present shows them instead.
    if (found.empty()) {
        const std::optional<CHidEnumeration> all = line.device ? platform->Enumerate(error) : std::nullopt;
        const std::vector<FoundController> others =
            all ? FindControllers(all->Interfaces(), descriptors) : std::vector<FoundController>{};
        if (!others.empty())
            report.NoneMatches(*line.device, others);
        else
            report.Note("no controller in its boot loader is present" +
                        (line.device ? " at " + ShownSelection(*line.device) : std::string()));
    }
    const CRunStatus status = found.empty() ? CRunStatus::Kind::NoDevice : CRunStatus::Kind::Listed;
    report.Result(RunEnded(status));
    return status.Exit();
}

} // namespace

int RunConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CReport& report)
{
    // What the program carries needs no controller, nor even a platform.
    if (line.info)
        return RunInfo(report);
    CQX17UpdaterApp app(line.dialogArgs);
    std::string error;
    if (!app.InitInstance(error))
        return Refuse(report, ErrorKind::Setting, CRunStatus::Kind::SettingError, error);
    if (line.tracePath) {
        std::shared_ptr<CTraceWriter> trace = CTraceWriter::ToFile(std::filesystem::u8path(*line.tracePath), error);
        if (!trace)
            return Refuse(report, ErrorKind::Trace, CRunStatus::Kind::TraceError,
                          "can't write the trace file '" + ShownSafely(*line.tracePath) + "': " + error);
        // Before the platform is taken: from here on it is seen through the trace.
        app.StartTrace(std::move(trace), "qx17-updater-cli");
    }
    if (line.logPath && !report.OpenLog(*line.logPath, error))
        return Refuse(report, ErrorKind::Log, CRunStatus::Kind::LogError,
                      "can't open the log file '" + ShownSafely(*line.logPath) + "': " + error);
    const std::shared_ptr<IHidPlatform> platform = app.Platform();
    const std::shared_ptr<IHidPlatform> selected = line.device ? MakeSelectedHidPlatform(platform, *line.device) : platform;
    if (line.list)
        return RunList(line, report, platform, selected);
    // An erase is never started on a guess: someone must have said yes,
    // on the command line or at the question, which needs a terminal.
    if (!line.station && !line.all && !line.yes && !line.connectOnly && !StandardInputIsTerminal())
        return Refuse(report, ErrorKind::Usage, CRunStatus::Kind::UsageError,
                      "updating without a terminal needs --yes (nothing was touched)");
    const int status = RunUnits(line, policy, report, app, platform, selected);
    // The run went as its status says; only the trace may lack its end.
    if (app.Trace()) {
        if (const std::string problem = app.Trace()->Writer()->Problem(); !problem.empty())
            report.Note("the trace file '" + ShownSafely(*line.tracePath) + "' stops before the run's end: " + problem,
                        true);
    }
    return status;
}

} // namespace qx17
