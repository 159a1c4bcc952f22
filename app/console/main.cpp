// qx17-updater-cli: the updater on a terminal. It runs the same dialog as the
// window, presses "Connect" and, when that enables it, "Update", and tells by
// its exit status how the run ended; see console_program.h for its other runs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/console_program.h"
#include "app/console/interrupt_policy.h"
#include "app/console/json_lines.h"
#include "app/console/terminal.h"
#include "app/termination_signals.h"

int main(int argc, char** argv)
{
    using namespace qx17;
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    std::unique_ptr<CJsonLines> json = line.json ? std::make_unique<CJsonLines>(stdout) : nullptr;

    CInterruptPolicy policy({
        .endAtOnce =
            [&json](int signal) {
                if (json)
                    json->Write("result", {{"status", "interrupted"}, {"exitStatus", ExitStatusForSignal(signal)}});
                EndProgramBySignal(signal);
            },
        .note =
            [](const std::string& text) {
                // On a terminal the line may follow the drawn progress bar.
                std::fprintf(stderr, "%sqx17-updater-cli: %s\n", StandardErrorIsTerminal() ? "\n" : "", text.c_str());
                std::fflush(stderr);
            },
    });
    // Before any other thread exists, so that the signals reach only its own.
    const CTerminationSignals signals([&policy](int signal) { policy.OnSignal(signal); });

    if (!line.error.empty()) {
        if (!json)
            std::fprintf(stderr, "qx17-updater-cli: %s (see --help)\n", line.error.c_str());
        else
            ReportUsageError(line.error, json.get());
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(kConsoleUsage, stdout);
        return kExitCompleted;
    }
    if (line.version) {
        std::puts(QX17_VERSION_TEXT);
        return kExitCompleted;
    }
    const CTerminalSetup terminal;
    return RunConsoleProgram(line, policy, json.get(), terminal.StatusLineSupported());
}
