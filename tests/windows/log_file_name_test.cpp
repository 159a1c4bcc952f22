// Names that Windows would take a write for and keep nothing under, which
// "Save log…" refuses with a reason instead of reporting the log saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/win32/log_commands.h"

namespace qx17 {
namespace {

struct NameCase {
    const wchar_t* path;
    // True when LogFileNameProblem must return a non-empty reason for the path, false when it must
    // return an empty string.
    bool refused;
};

TEST(LogFileName, NamesWindowsKeepsOrChangesAreRefused)
{
    const NameCase cases[] = {
        {L"C:\\logs\\qx17-updater-log.txt", false},
        {L"C:\\logs\\nul", true},
        {L"C:\\logs\\NUL.txt", true},
        {L"C:\\logs\\nul .txt", true},
        {L"C:\\logs\\Aux", true},
        {L"C:\\logs\\com1.log", true},
        {L"C:\\logs\\LPT9", true},
        {L"C:\\logs\\com\u00B9", true},
        {L"C:\\logs\\com10.txt", false},
        {L"C:\\logs\\console.txt", false},
        {L"C:\\logs\\null.txt", false},
        {L"C:\\logs\\log.", true},
        {L"C:\\logs\\log.txt ", true},
        {L"C:\\logs\\log.txt:hidden", true},
        {L"C:\\logs\\a:b.txt", true},
        {L"\\\\?\\C:\\logs\\log.txt", false},
        {L"\\\\server\\share\\log.txt", false},
        {L"relative\\log.txt", false},
        {L"C:\\logs\\", true},
    };
    for (const NameCase& c : cases) {
        const std::wstring problem = LogFileNameProblem(std::filesystem::path(c.path));
        EXPECT_EQ(!problem.empty(), c.refused) << std::filesystem::path(c.path).string();
    }
}

TEST(LogFileName, ATooLongPathIsSaidToBeSo)
{
    const std::filesystem::path fits(L"C:\\logs\\log.txt");
    // A path of ordinary length gets the system's own reason back unchanged.
    EXPECT_EQ(LogFileWriteReason(fits, L"Access is denied"), L"Access is denied");
    // 3 characters for the drive, 300 for the folder and 8 for \log.txt make the 311 expected
    // below, beyond the classic MAX_PATH of 260.
    const std::filesystem::path tooLong(L"C:\\" + std::wstring(300, L'a') + L"\\log.txt");
    const std::wstring reason = LogFileWriteReason(tooLong, L"No such file or directory");
    EXPECT_NE(reason.find(L"311 characters"), std::wstring::npos) << std::filesystem::path(reason).string();
}

} // namespace
} // namespace qx17
