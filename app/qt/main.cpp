// qx17-updater: the updater's Qt program. One window, the main dialog; the
// program ends when it closes.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/signals/process_start.h"
#include "app/qt/updater_window.h"
#include "app/signals/termination_signals.h"
#include "app/assembly/updater_app.h"
#include "app/support/carried_firmware.h"

namespace {

// As the console program: a bad QX17_DEVICE setting is a usage error.
constexpr int kExitBadSetting = 2;

} // namespace

int main(int argc, char* argv[])
{
    qx17::PrepareProcess();
    // Taken before QApplication removes the options it knows, so that the
    // dialog sees the command line as it was typed ("-debug" counts only first).
    const std::vector<std::string> args(argv, argv + argc);
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::fputs(qx17::ProgramVersionText("qx17-updater", qx17::ReadCarriedFirmware()).c_str(), stdout);
        return EXIT_SUCCESS;
    }

    // Before Qt starts threads of its own, so that the signals reach only the
    // watcher's. Until the window exists a signal ends the program as usual.
    std::mutex shownMutex;
    qx17::CUpdaterWindow* shown = nullptr; // guarded by shownMutex
    const qx17::CTerminationSignals terminationSignals([&shownMutex, &shown](int signal) {
        const std::lock_guard lock(shownMutex);
        if (shown == nullptr) {
            qx17::EndProgramBySignal(signal);
        }
        shown->EndBySignal(signal);
    });
    const auto show = [&shownMutex, &shown](qx17::CUpdaterWindow* window) {
        const std::lock_guard lock(shownMutex);
        shown = window;
    };

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qx17-updater"));
    QApplication::setApplicationVersion(QStringLiteral(QX17_VERSION_TEXT));
    QGuiApplication::setDesktopFileName(QStringLiteral("qx17-updater"));

    qx17::CQX17UpdaterApp theApp(args);
    if (std::string error; !theApp.InitInstance(error)) {
        const QString text = QString::fromStdString(error);
        std::fprintf(stderr, "qx17-updater: %s\n", text.toLocal8Bit().constData());
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Updater"), text, QMessageBox::Ok);
        box.exec();
        return kExitBadSetting;
    }

    // Kept in memory, for "Save log..." to write beside the log.
    theApp.StartTrace(qx17::CTraceWriter::InMemory(), "qx17-updater");
    qx17::CUpdaterWindow window(theApp.Platform());
    theApp.StartDialog(window.Dialog());

    // The dialog's result is not examined; the program ends when it closes.
    show(&window);
    window.exec();
    show(nullptr);
    // Ended by a signal: with the update's status when one ran, else as a
    // signal that ends a program.
    if (const int signal = window.EndingSignal(); signal != 0) {
        if (window.SignalWaitedForUpdate()) {
            return window.Dialog().LastUpdateOutcome() == qx17::UpdateOutcome::Completed ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        return qx17::ExitStatusForSignal(signal);
    }
    return EXIT_SUCCESS;
}
