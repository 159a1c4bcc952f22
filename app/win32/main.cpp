// qx17-updater.exe: the updater's window on Windows.
#include <string>
#include <vector>

#include "app/assembly/updater_app.h"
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

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    qx17::CQX17UpdaterApp app(CommandLineArguments());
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
