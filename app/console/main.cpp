// qx17-updater-cli: the updater on a terminal. It runs the same dialog as the
// window, presses "Connect" and, when that enables it, "Update", and tells by
// its exit status how the run ended; see console_program.h for its other runs.
#include <memory>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/console_program.h"
#include "app/console/interrupt_policy.h"
#include "app/console/json_lines.h"
#include "app/console/output.h"
#include "app/console/terminal.h"
#include "app/signals/process_start.h"
#include "app/signals/termination_signals.h"

int main(int argc, char** argv)
{
    using namespace qx17;
    PrepareProcess();
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    // Once standard output has gone (a reader that left), the result still
    // reaches standard error.
    std::unique_ptr<CJsonLines> json =
        line.json ? std::make_unique<CJsonLines>(StandardOutput(), &StandardError()) : nullptr;

    CInterruptPolicy policy({
        .endAtOnce =
            [&json](int signal) {
                if (json)
                    json->Write("result", ResultJson("interrupted", ExitStatusForSignal(signal)));
                EndProgramBySignal(signal);
            },
        .note =
            [](const std::string& text) {
                // On a terminal the line may follow the drawn progress bar.
                StandardError().Write((StandardErrorIsTerminal() ? "\nqx17-updater-cli: " : "qx17-updater-cli: ") +
                                      text + "\n");
            },
    });
    // Before any other thread exists, so that the signals reach only its own.
    const CTerminationSignals signals([&policy](int signal) { policy.OnSignal(signal); });

    if (!line.error.empty()) {
        if (!json)
            StandardError().Write("qx17-updater-cli: " + line.error + " (see --help)\n");
        else
            ReportUsageError(line.error, json.get());
        return kExitUsage;
    }
    if (line.help) {
        StandardOutput().Write(kConsoleUsage);
        return kExitCompleted;
    }
    if (line.version) {
        if (json) {
            json->Write("version", {{"version", QX17_VERSION_TEXT}});
            json->Write("result", ResultJson("version", kExitCompleted));
        } else {
            StandardOutput().Write(QX17_VERSION_TEXT "\n");
        }
        return kExitCompleted;
    }
    const CTerminalSetup terminal;
    return RunConsoleProgram(line, policy, json.get(), terminal.StatusLineSupported());
}
