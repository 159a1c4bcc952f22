// Ends the Windows session under the console program while it updates the
// simulated controller, as the system does for a program that has user32.dll
// loaded: WM_QUERYENDSESSION, then WM_ENDSESSION to its top-level windows,
// and once that has been answered the process is ended. The program must
// answer only once the update has ended and its result is written, and say
// on standard error why it held the session up.
//   session_end_driver.exe <qx17-updater-cli.exe>
// QX17_DEVICE=simulated must be set. Exits 0 when everything held, 1 with the
// reasons on standard error.
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "hid/windows/unique_handle.h"
#include "tests/support/temporary_folder.h"

namespace {

using qx17::CUniqueHandle;

int g_failures = 0;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "session_end_driver: %s\n", what.c_str());
    ++g_failures;
}

// What the program has written so far to the file that holds its standard
// output and error.
std::string Written(const std::wstring& path)
{
    CUniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file.IsValid())
        return text;
    std::array<char, 4096> buffer{};
    DWORD got = 0;
    while (::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
        text.append(buffer.data(), got);
    return text;
}

// The program's hidden top-level window that takes the end of the session.
HWND SessionWindow(DWORD processId)
{
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            std::array<wchar_t, 64> className{};
            ::GetClassNameW(hwnd, className.data(), static_cast<int>(className.size()));
            if (owner == s->processId && std::wstring(className.data()) == L"QX17SessionEnd")
                s->found = hwnd;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: session_end_driver <qx17-updater-cli.exe>\n");
        return 2;
    }
    // Its output goes to a file, which nothing but the program holds open
    // for writing and which can be read while it runs; its folder goes with
    // the driver, whichever way the driver ends.
    const qx17::test::CTemporaryFolder folder("qx17-session-end");
    const std::wstring outputPath = (folder / L"output.txt").wstring();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CUniqueHandle writing(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writing.IsValid()) {
        std::fprintf(stderr, "session_end_driver: can't open the output file (%lu)\n", ::GetLastError());
        return 1;
    }

    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\" --yes --json";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writing.Get();
    startup.hStdError = writing.Get();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "session_end_driver: can't start the program (%lu)\n", ::GetLastError());
        return 1;
    }
    CUniqueHandle child(process.hProcess);
    CUniqueHandle childThread(process.hThread);
    writing.Reset();

    // The update has begun once the first position of the bar is out.
    HWND window = nullptr;
    while (::WaitForSingleObject(child.Get(), 20) == WAIT_TIMEOUT) {
        if (Written(outputPath).find("\"type\":\"progress\"") != std::string::npos) {
            window = SessionWindow(process.dwProcessId);
            break;
        }
    }
    if (window == nullptr) {
        Fail("the update did not begin, or the program has no window for the end of the session");
    } else {
        DWORD_PTR answer = FALSE;
        if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer))
            Fail("no answer to WM_QUERYENDSESSION");
        // The system ends the process as soon as WM_ENDSESSION is answered.
        if (!::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000, &answer))
            Fail("no answer to WM_ENDSESSION");
        ::TerminateProcess(child.Get(), 99);
    }
    ::WaitForSingleObject(child.Get(), INFINITE);
    const std::string output = Written(outputPath);
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);

    const std::size_t result = output.find("\"type\":\"result\"");
    if (result == std::string::npos ||
        output.substr(result, output.find('\n', result) - result).find("\"status\":\"completed\"") == std::string::npos)
        Fail("the update was cut off: the program wrote no completed result before the session ended");
    if (output.find("qx17-updater-cli: the end of the session: the update is in progress; the program will stop when "
                    "it has ended") == std::string::npos)
        Fail("the program did not say why it held the session's end up");
    if (g_failures == 0)
        std::fprintf(stderr, "session_end_driver: all checks held\n");
    return g_failures == 0 ? 0 : 1;
}
