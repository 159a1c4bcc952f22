// An interface of the simulated bus as the platform lists it: a controller, or
// any other HID device that the device search has to step over, with the
// failures a test may give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "sim/sim_controller.h"

namespace qx17 {

class CSimDevice;

struct SimInterface {
    std::string path{};         // empty: the platform names it "sim:<index>"
    HidAttributes attributes{}; // given by GetAttributes, and listed unless idsUnlisted
    HidCaps caps{static_cast<std::uint16_t>(kSimReportLength), static_cast<std::uint16_t>(kSimReportLength)};
    // The controller behind the interface; null for any other HID device, which
    // takes every write and never sends a report.
    std::shared_ptr<CSimDevice> controller{};
    OpenError openError = OpenError::None; // Open fails with this when not None
    bool attributesFail = false;
    bool capsFail = false;
    bool pathFails = false;        // its path can't be read: the search ends at it, unlisted
    bool enumerationFails = false; // it fails on its own: neither searched nor listed
    bool idsUnlisted = false;      // the enumeration does not know its IDs
    std::string portPath{};        // what the enumeration says of it
    std::string serialNumber{};
};

// The serial number of the `number`th controller: "SIM0001" for 1, at least
// four digits.
std::string SimSerialNumber(std::size_t number);

} // namespace qx17
