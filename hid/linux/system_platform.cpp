/*
 * Makes the hidraw backend the system HID platform on Linux.
 */
#include "hid/system_platform.h"

#include "hid/linux/hidraw_platform.h"

namespace qx17 {

std::shared_ptr<IHidPlatform> MakeSystemHidPlatform()
{
    return MakeLinuxHidPlatform();
}

} // namespace qx17
