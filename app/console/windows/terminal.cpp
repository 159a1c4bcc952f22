#include "app/console/terminal.h"

#include <windows.h>

#include <io.h>

#include <array>
#include <cstdio>

namespace qx17 {

namespace {

HANDLE StdHandle(DWORD which)
{
    return ::GetStdHandle(which);
}

} // namespace

// The log is UTF-8, so a console shows it as such while the program runs; the
// status line redraws itself with the control sequences that consoles since
// Windows 10 understand once asked to.
CTerminalSetup::CTerminalSetup()
{
    HANDLE err = StdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        m_nSavedErrorMode = mode;
        m_bRestoreErrorMode = true;
        m_bStatusLine = ::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
    if (::GetConsoleWindow() != nullptr) {
        m_nSavedOutputCodePage = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

CTerminalSetup::~CTerminalSetup()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (m_bRestoreErrorMode)
        ::SetConsoleMode(StdHandle(STD_ERROR_HANDLE), m_nSavedErrorMode);
    if (m_nSavedOutputCodePage != 0)
        ::SetConsoleOutputCP(m_nSavedOutputCodePage);
}

bool StandardInputIsTerminal()
{
    return ::_isatty(::_fileno(stdin)) != 0;
}

bool StandardErrorIsTerminal()
{
    return ::_isatty(::_fileno(stderr)) != 0;
}

TerminalSize StandardErrorSize()
{
    // The window onto the screen buffer, not the buffer, which is as wide as
    // its longest line may ever be and scrolls far beyond what is seen.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StdHandle(STD_ERROR_HANDLE), &info))
        return {};
    return {static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
            static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

bool StandardInputLineReady()
{
    // A console's input handle is signalled for every event (a key going up,
    // a focus change), so look for the press of Enter among them; the line
    // can then be read without waiting.
    HANDLE in = StdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    if (!::GetNumberOfConsoleInputEvents(in, &count))
        return true; // no console: let the read see what there is
    if (count == 0)
        return false;
    std::array<INPUT_RECORD, 128> records{};
    DWORD got = 0;
    if (!::PeekConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &got))
        return true;
    for (DWORD i = 0; i < got; ++i) {
        const INPUT_RECORD& record = records[i];
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown
            && record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
            return true;
    }
    return false;
}

std::optional<std::string> ReadStandardInputLine()
{
    // The C library's low-level read, which in its text mode ends lines with
    // a line feed alone, as a console's Enter gives them.
    std::string line;
    for (;;) {
        char c = 0;
        if (::_read(::_fileno(stdin), &c, 1) != 1)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            return line;
        line += c;
    }
}

void SkipStandardInputLine()
{
    ReadStandardInputLine();
}

bool StandardOutputAndErrorAreOnePlace()
{
    // Both on the console, or both one file; a pipe can't be told apart from
    // another, and is taken as the same.
    HANDLE out = StdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = StdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    const bool outConsole = ::GetConsoleMode(out, &mode) != 0;
    const bool errConsole = ::GetConsoleMode(err, &mode) != 0;
    if (outConsole || errConsole)
        return outConsole && errConsole;
    BY_HANDLE_FILE_INFORMATION outFile{};
    BY_HANDLE_FILE_INFORMATION errFile{};
    if (::GetFileType(out) != FILE_TYPE_DISK || ::GetFileType(err) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(out, &outFile) || !::GetFileInformationByHandle(err, &errFile))
        return true;
    return outFile.dwVolumeSerialNumber == errFile.dwVolumeSerialNumber &&
           outFile.nFileIndexHigh == errFile.nFileIndexHigh && outFile.nFileIndexLow == errFile.nFileIndexLow;
}

} // namespace qx17
