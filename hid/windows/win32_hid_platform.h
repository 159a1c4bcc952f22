// The Windows backend of the HID platform port: the present HID device
// interfaces listed by SetupAPI, opened with CreateFileW for overlapped I/O,
// their attributes and capabilities read through hid.dll. Its listing gives
// each interface's IDs, serial number and USB port (the configuration
// manager's location of the USB device above it); its bus watch takes the
// system's device notifications for the HID interface class.
#pragma once

#include <memory>

#include "hid/hid_platform.h"
#include "hid/windows/unique_handle.h"

namespace qx17 {

// The HID interfaces of this system, in SetupAPI's order. Never null; its
// Enumerate() fails when SetupAPI can't give the device set. Its names
// (device paths, ports) ignore case.
std::shared_ptr<IHidPlatform> MakeWin32HidPlatform();

// The connection over a device handle opened with FILE_FLAG_OVERLAPPED, as the
// platform's Open makes it. Null when its events can't be created. Any
// overlapped handle that keeps message boundaries will do for the transfers (the
// link's tests use a message-mode named pipe); GetAttributes and GetCaps fail on
// a handle that is no HID device.
std::unique_ptr<IHidConnection> MakeWin32HidConnection(CUniqueHandle handle);

} // namespace qx17
