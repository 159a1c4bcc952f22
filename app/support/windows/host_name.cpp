#include "app/support/host_name.h"

#include <windows.h>

#include "descriptor/string_util.h"

namespace qx17 {

std::string HostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        return {};
    return WideToUtf8(std::wstring(name, length));
}

std::string PlatformName()
{
    // The version Windows reports to a program depends on its manifest;
    // the name is what a support desk needs first.
    return "Windows";
}

} // namespace qx17
