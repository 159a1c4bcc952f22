// Where Windows says a USB device is plugged in, turned into the port that the
// HID listing shows and --device takes. Plain text in, plain text out, so that
// it is tested on every platform; the Windows backend reads the properties.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx17 {

// The port of a HID interface from its USB ancestors' properties, nearest
// first: each ancestor's location paths (SPDRP_LOCATION_PATHS, several per
// device) and its location information (SPDRP_LOCATION_INFORMATION).
//
// The port is the first location path that runs through a USB root hub
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)": host controller, root hub,
// port 1, then port 2 of the hub there), without the interface's own last
// step ("#USBMI(0)") when the ancestor is one interface of a composite device,
// so that every interface of a device has the device's port. It names the
// socket as Device Manager does, stays the same whatever is plugged in there,
// and no two sockets share it. Where no ancestor has such a path (Windows 7
// gives them for most but not all host controllers), it is the USB device's
// location information ("Port_#0002.Hub_#0003": port 2 of hub 3), which names
// a socket as long as the hubs are numbered alike. Empty when neither is known.
struct UsbAncestorLocation {
    std::vector<std::string> locationPaths;
    std::string locationInformation;
};
std::string UsbPortFromLocations(std::span<const UsbAncestorLocation> ancestors);

// The strings of a REG_MULTI_SZ value as the registry gives it: each ends in a
// null character and an empty one ends the list; a value cut short (no final
// null) still gives the strings it has.
std::vector<std::wstring> SplitMultiString(std::wstring_view value);

} // namespace qx17
