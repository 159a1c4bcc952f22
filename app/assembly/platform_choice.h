// The platform the programs use: the simulated controller when the environment
// asks for it (QX17_DEVICE=simulated), else the system's HID devices. It is
// made where the programs are put together, so that the link itself never
// knows of the simulator.
#pragma once

#include <memory>
#include <string>

#include "hid/hid_platform.h"

namespace qx17 {

struct HidPlatformChoice {
    std::shared_ptr<IHidPlatform> platform;
    bool simulated = false;
    std::string error; // a bad setting (unknown device kind, unreadable script)
};
HidPlatformChoice ChooseHidPlatformFromEnvironment();

} // namespace qx17
