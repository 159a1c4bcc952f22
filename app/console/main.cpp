// qx17-updater-cli: the updater on a terminal. It runs the same session as the
// window, presses "Connect" and, when that enables it, "Update", and tells by
// its exit status how the run ended; see units_run.h for its other runs.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/console_program.h"
#include "app/console/interrupt_policy.h"
#include "app/console/output.h"
#include "app/console/report.h"
#include "app/console/terminal.h"
#include "app/console/run_outcome.h"
#include "app/signals/process_start.h"
#include "app/support/carried_firmware.h"
#include "app/signals/termination_signals.h"

int main(int argc, char** argv)
{
    using namespace qx17;
    // What a program that ends at once still hands to its readers, at most.
    constexpr std::chrono::milliseconds kLastWords{500};

    PrepareProcess();
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (line.help && line.error.empty()) {
        StandardOutput().Write(kConsoleUsage);
        return kExitCompleted;
    }

    // The terminal is put back only once the last word is written.
    const CTerminalSetup terminal;
    std::optional<CReport> report;
    std::atomic<CReport*> told{nullptr};
    CInterruptPolicy policy({
        .endAtOnce =
            [&told](int signal) {
                if (CReport* said = told.load()) {
                    if (!said->ResultSaid())
                        said->Result(RunEnded(CRunStatus::Interrupted(signal)));
                    said->FlushFor(kLastWords);
                }
                EndProgramBySignal(signal);
            },
        .note =
            [&told](const std::string& text) {
                if (CReport* said = told.load())
                    said->Note(text, true);
            },
    });
    // Before any other thread exists (the report's writers), so that the
    // signals reach only its own.
    const CTerminationSignals signals([&policy](int signal) { policy.OnSignal(signal); });
    report.emplace(CReport::Setup{
        .json = line.json,
        .statusLine = terminal.StatusLineSupported(),
        .quiet = line.quiet,
        .several = line.all || line.parallel,
        .runName = line.all ? "All" : line.station ? "Station" : "",
        // A station is left alone for hours, and JSON is read by programs:
        // their boxes never wait.
        .waitForEnter = !line.json && !line.yes && !line.station && !line.all && StandardInputIsTerminal(),
        .stopWaiting = [&policy] { return policy.Signal() != 0; },
    });
    told.store(&*report);

    const int status = [&] {
        if (!line.error.empty()) {
            report->Error(ErrorKind::Usage, line.error, true);
            report->Result(RunEnded(CRunStatus::Kind::UsageError));
            return int{kExitUsage};
        }
        if (line.version) {
            const CarriedFirmwareSet carried = ReadCarriedFirmware();
            JsonObject firmware = JsonObject::array();
            for (DeviceVariant variant = 0; variant < kVariantCount; ++variant)
                firmware.push_back({{"variant", variant},
                                    {"version", TextOrNull(carried.variants.at(static_cast<std::size_t>(variant)).version)}});
            report->Say("version",
                        {{"version", QX17_VERSION_TEXT},
                         {"program", "qx17-updater-cli"},
                         {"firmware", firmware},
                         {"descriptorVersion", TextOrNull(carried.table.m_strConfigVersion)}},
                        ProgramVersionText("qx17-updater-cli", carried));
            if (line.json)
                report->Result(RunEnded(CRunStatus::Kind::Version));
            return int{kExitCompleted};
        }
        return RunConsoleProgram(line, policy, *report);
    }();
    // Only the output is left, written until every reader has taken it (the
    // end of a Windows session waits for it); a signal meanwhile ends the
    // program at once.
    policy.Leaving();
    report->Flush();
    return status;
}
