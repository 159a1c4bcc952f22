// qx17-updater.exe: the updater's window on Windows.
#include <string>
#include <vector>

#include "app/assembly/updater_app.h"
#include "app/support/carried_firmware.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_window.h"
#include "descriptor/string_util.h"

namespace {

// The process's command line split by the system's rules, as UTF-8; empty
// when it can't be split, which leaves "-debug" unset.
std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(qx17::WideToUtf8(argv[i]));
    ::LocalFree(argv);
    return args;
}

// --version. A window program has no console of its own. Where its standard
// output leads somewhere (a script's "qx17-updater.exe --version > v.txt", a
// pipe) the text goes there, as the console program's does; otherwise a box
// shows it, as a window program's "About" does. Attaching to the console it
// was typed in would print after the prompt that the shell has already given
// back, among whatever is typed next, and started from Explorer there is no
// console to attach to.
void ShowVersion()
{
    const std::string text = qx17::ProgramVersionText("qx17-updater", qx17::ReadCarriedFirmware());
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
        std::string lines;
        for (const char c : text)
            lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
        DWORD written = 0;
        ::WriteFile(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
        return;
    }
    ::MessageBoxW(nullptr, qx17::Utf8ToWide(text).c_str(), L"QX17 Updater", MB_OK | MB_ICONINFORMATION);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    // As the Qt program: --version alone, before any window. The dialog itself
    // takes only a first "-debug".
    const std::vector<std::string> args = CommandLineArguments();
    if (args.size() == 2 && args[1] == "--version") {
        ShowVersion();
        return 0;
    }

    qx17::CQX17UpdaterApp app(args);
    std::string error;
    if (!app.InitInstance(error)) {
        // A bad QX17_DEVICE or QX17_SIM_SCRIPT: said before any window opens.
        std::wstring text = qx17::Utf8ToWide(error);
        if (text.empty())
            text.assign(error.begin(), error.end());
        ::MessageBoxW(nullptr, text.c_str(), L"Updater", MB_OK | MB_ICONERROR);
        return 2;
    }

    // Kept in memory, for "Save log..." to write beside the log.
    app.StartTrace(qx17::CTraceWriter::InMemory(), "qx17-updater");
    qx17::CWin32UpdaterWindow window(instance, app);
    window.Run();
    // The program ends with its dialog, whatever the dialog's result.
    return 0;
}
