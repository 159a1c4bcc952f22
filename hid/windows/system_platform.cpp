/*
 * Makes the Win32 backend the system's HID platform on Windows.
 */
#include "hid/system_platform.h"

#include "hid/windows/win32_hid_platform.h"

namespace qx17 {

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform()
{
    return MakeWin32HidPlatform();
}

} // namespace qx17
