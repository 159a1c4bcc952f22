// The programs' entry points on Windows. Before the C runtime starts (and so
// before any constructor or the program's own code could load a DLL), the
// process's DLL search is narrowed to the system folder: a DLL that is not one
// of the system's known DLLs, loaded by name by us or by a system DLL on our
// behalf, is then never taken from beside the program or from the current
// folder, where anyone who can write a file could plant one. The DLLs that the
// loader resolves before this runs are the static imports, which the build
// keeps to known DLLs (tests/windows/executables_test.sh checks them).
//
// The linker names one of these as the entry point (-Wl,--entry); each then
// hands over to the C runtime's own entry point, which calls main or wWinMain.
#include <windows.h>

extern "C" {
// The C runtime's entry points (mingw-w64's crtexe.c).
int mainCRTStartup(void);
int WinMainCRTStartup(void);
}

namespace {

void SearchSystemFolderOnly()
{
    // Looked up rather than imported: Windows 7 has the function only with
    // update KB2533623, and a missing import would stop the program from
    // starting at all. Without it, CSystemLibrary still loads hid.dll and
    // bcrypt.dll from the system folder by their full path.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr)
        return;
    const FARPROC found = ::GetProcAddress(kernel32, "SetDefaultDllDirectories");
    if (found == nullptr)
        return;
    const auto setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

extern "C" int qx17ConsoleStartup(void)
{
    SearchSystemFolderOnly();
    return mainCRTStartup();
}

extern "C" int qx17WindowStartup(void)
{
    SearchSystemFolderOnly();
    return WinMainCRTStartup();
}
