// qx17-updater-cli: the updater on a terminal. It runs the same dialog as the
// window, presses "Connect" and, when that enables it, "Update", and tells by
// its exit status how the run ended.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/console_window.h"
#include "app/console/terminal.h"
#include "app/updater_app.h"
#include "app/updater_dialog.h"
#include "app/window_thread.h"
#include "app/window_thread_port.h"

namespace {

using namespace qx17;

// Exit statuses; the help text lists them.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitUpdateFailed = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitNotInUpgradeMode = 4,
    kExitUpdateNotPossible = 5,
};

constexpr const char* kUsage =
    "Usage: qx17-updater-cli [-debug] [--yes] [--connect-only]\n"
    "       qx17-updater-cli --help | --version\n"
    "\n"
    "Updates the firmware of a Velto 25 controller that waits in its boot loader\n"
    "(hold two of its buttons while plugging it in). Runs start-up, then Connect,\n"
    "then Update when Connect enabled it, and ends when the update has ended.\n"
    "\n"
    "The log goes to standard output, one line per log line. Message boxes go to\n"
    "standard error; on a terminal each waits for Enter, and the progress bar and\n"
    "the elapsed time are drawn there.\n"
    "\n"
    "  -debug          also log each image's version at start-up; it counts when\n"
    "                  it is the first argument besides the options below\n"
    "  --yes           never wait for Enter after a message box\n"
    "  --connect-only  stop after Connect\n"
    "  --help          show this text\n"
    "  --version       show the program's version\n"
    "\n"
    "Environment:\n"
    "  QX17_DEVICE=simulated   talk to the simulated controller instead of a real\n"
    "                          device\n"
    "  QX17_SIM_SCRIPT=<file>  the simulated controller's fault script (see the\n"
    "                          README)\n"
    "\n"
    "Exit status:\n"
    "  0  the update completed (with --connect-only: the controller is connected)\n"
    "  1  the update failed\n"
    "  2  bad usage or a bad QX17_DEVICE setting\n"
    "  3  no controller found\n"
    "  4  the controller is not in upgrade mode\n"
    "  5  no update possible: Update was not enabled (an image failed its\n"
    "     check or start-up failed; see the log)\n";

struct CommandLine {
    bool yes = false;
    bool connectOnly = false;
    bool help = false;
    bool version = false;
    std::string error;
    std::vector<std::string> dialogArgs; // argv[0] and what is not ours, in order
};

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    line.dialogArgs.emplace_back(argc > 0 ? argv[0] : "qx17-updater-cli");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--yes") {
            line.yes = true;
        } else if (arg == "--connect-only") {
            line.connectOnly = true;
        } else if (arg == "--help") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg.starts_with("--")) {
            if (line.error.empty())
                line.error = "unknown option '" + std::string(arg) + "'";
        } else {
            // The dialog looks at these itself, as the window does.
            line.dialogArgs.emplace_back(arg);
        }
    }
    return line;
}

int Run(const CommandLine& line)
{
    CQX17UpdaterApp app(line.dialogArgs);
    std::string error;
    if (!app.InitInstance(error)) {
        std::fprintf(stderr, "qx17-updater-cli: %s\n", error.c_str());
        return kExitUsage;
    }

    const CTerminalSetup terminal;
    CWindowThread loop;
    CConsoleWindow::Options options;
    options.waitForEnter = !line.yes && StandardInputIsTerminal();
    options.drawStatus = StandardErrorIsTerminal() && terminal.StatusLineSupported();
    CConsoleWindow console(loop, options);
    CWindowThreadPort window(console, loop);
    CQX17UpdaterDlg dialog(window, app.Platform());
    window.SetTimerHandler([&dialog](int id) { dialog.OnTimer(id); });
    // A start-up that failed leaves "Update" disabled, which the run reports below.
    app.StartDialog(dialog);

    dialog.OnBnClickedConnect();
    switch (dialog.LastConnectOutcome()) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::NotInUpgradeMode:
        return kExitNotInUpgradeMode;
    case ConnectOutcome::NoDevice:
    case ConnectOutcome::None:
        return kExitNoDevice;
    }
    if (line.connectOnly)
        return kExitCompleted;
    if (!window.IsControlEnabled(IDC_BTN_UPDATE))
        return kExitUpdateNotPossible;

    dialog.OnBnClickedUpdate();
    // The run is over once the worker has returned and the clock's tick has
    // brought the window back to idle.
    loop.RunUntil([&] { return !dialog.WorkerRunning() && !window.IsTimerRunning(0); });
    dialog.WaitForWorker();
    return dialog.LastUpdateOutcome() == UpdateOutcome::Completed ? kExitCompleted : kExitUpdateFailed;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "qx17-updater-cli: %s\n\n%s", line.error.c_str(), kUsage);
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitCompleted;
    }
    if (line.version) {
        std::puts(QX17_VERSION_TEXT);
        return kExitCompleted;
    }
    return Run(line);
}
