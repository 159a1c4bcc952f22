// The controllers in their boot loader among the HID interfaces a platform
// lists, and how the console program shows them.
#pragma once

#include <string>
#include <vector>

#include "app/console/run_outcome.h"
#include "descriptor/descriptor.h"
#include "hid/hid_platform.h"

namespace qx17 {

struct FoundController {
    DeviceVariant variant = 0;
    HidInterfaceInfo interface;
};

// The interfaces whose vendor and product are a variant's, in the listing's
// order; an interface that matches both variants counts as variant 0.
std::vector<FoundController> FindControllers(const std::vector<HidInterfaceInfo>& interfaces,
                                             const CDescriptorTable& descriptors);

// One line for a terminal: variant, vendor:product, node, port and serial
// where known. What the system reports of the device is escaped.
std::string DescribeController(const FoundController& controller);
JsonObject ControllerJson(const FoundController& controller);

// A --device selection as a message shows it: what it names, in the form the
// programs show outside text, so that one given in that form (as --list
// shows a serial) reads as it was typed, and raw control bytes are escaped,
// once.
std::string ShownSelection(const std::string& selection);

// The descriptors' IDs without a session's start-up, for --list. False with
// the reason in `error` when a descriptor can't be read.
bool LoadControllerIds(CDescriptorTable& table, std::string& error);

// Four lower-case hex digits.
std::string Hex4(std::uint32_t value);

} // namespace qx17
