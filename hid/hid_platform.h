// The platform port beneath CHIDDevice: the operations the link takes from the
// operating system, one backend per folder (linux/, windows/, sim/).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx17 {

// How one write or read ended. A backend gives the first four and keeps them
// apart (a time-out is a result, a disconnect an event, a failure an error);
// the link above it adds LinkClosed, and the exchange decides what each means
// for an attempt (WaitEnded, hid_device.h).
enum class TransferEnd {
    Completed,    // the transfer finished (a read may have delivered fewer bytes)
    TimedOut,     // nothing finished within the time-out; nothing stays pending
    Disconnected, // the device left the bus
    Failed,       // the transfer failed at once
    LinkClosed,   // no device is open, so no transfer could start (the link's own)
};

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct HidCaps {
    std::uint16_t inputReportByteLength = 0;
    std::uint16_t outputReportByteLength = 0;
};

enum class OpenError { None, AccessDenied, Other };

// An open device interface; destroying it cancels what is pending and closes it.
class IHidConnection {
public:
    virtual ~IHidConnection() = default;
    virtual bool GetAttributes(HidAttributes& attributes) = 0;
    virtual bool GetCaps(HidCaps& caps) = 0;
    // Writes the whole report (report ID first) and waits at most `timeoutMs`.
    virtual TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) = 0;
    // Reads one input report into `buffer` (report ID at byte 0) and waits at
    // most `timeoutMs`. After TimedOut nothing is written into `buffer` later.
    virtual TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) = 0;
    // Drops the input reports that have arrived and not been read, without
    // waiting: a reply that came after its read gave up.
    virtual void DiscardInput() = 0;
};

enum class EnumStatus { Ok, NoMoreItems, OtherError };

// A snapshot of the present HID interfaces, in the platform's order.
class IHidEnumeration {
public:
    virtual ~IHidEnumeration() = default;
    virtual EnumStatus InterfaceAt(std::size_t index) = 0;
    // The interface's path; false ends the whole search.
    virtual bool GetPath(std::size_t index, std::string& path) = 0;
    // The IDs the platform knows without opening the interface, where it knows
    // them; used only to explain a refused open.
    virtual std::optional<HidAttributes> PeekAttributes(std::size_t index) = 0;
};

// A HID interface as the platform knows it without opening it.
struct HidInterfaceInfo {
    std::string path;          // what Open takes (on Linux the /dev/hidraw node, on Windows the device path)
    HidAttributes attributes;  // vendor and product ID
    // Where it is plugged in: on Linux "1-1.2" (bus 1, port 1, then port 2), on
    // Windows the USB device's location path (see hid/usb_location.h); empty
    // when unknown.
    std::string portPath;
    std::string serialNumber;  // empty when unknown
};

// How a wait for a change on the bus ended.
enum class BusWait {
    Changed,   // an interface arrived or left (or may have: list again to see)
    TimedOut,  // nothing happened within the time given
    Cancelled, // Cancel() was called
    Failed,    // the platform can no longer watch the bus
};

// Watches the bus for HID interfaces that arrive or leave. Made before a
// listing, so that nothing arriving between the listing and the wait is missed.
class IHidBusWatch {
public:
    virtual ~IHidBusWatch() = default;
    // Waits at most `timeout` (forever when nullopt) for an interface to arrive
    // or leave. Returns at once with Changed when one did since the last call.
    virtual BusWait Wait(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Ends a Wait in progress, or the next one, with Cancelled. Safe from any
    // thread, once the watch exists.
    virtual void Cancel() = 0;
};

class IHidPlatform {
public:
    virtual ~IHidPlatform() = default;
    // Null when the platform can't list its devices.
    virtual std::unique_ptr<IHidEnumeration> Enumerate() = 0;
    // Opens for reading and writing; null on failure, with the reason in `error`.
    virtual std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) = 0;

    // Optional services, for front ends that pick a controller among several or
    // wait for one. A platform that lacks one keeps the default, which says so.

    // Every HID interface present, in the platform's order, without opening
    // any. Nullopt when listing is not available here or failed; `error` then
    // says which.
    virtual std::optional<std::vector<HidInterfaceInfo>> ListInterfaces(std::string& error)
    {
        error = kNotAvailableHere;
        return std::nullopt;
    }
    // A watch on the bus; null when watching is not available here or failed,
    // with the reason in `error`.
    virtual std::unique_ptr<IHidBusWatch> WatchBus(std::string& error)
    {
        error = kNotAvailableHere;
        return nullptr;
    }

    // Whether this platform's interface paths and port paths name the same
    // thing in upper and lower case, as Windows' device paths and location
    // paths do; a selection (--device) then matches either.
    virtual bool NamesIgnoreCase() const { return false; }

    static constexpr const char* kNotAvailableHere = "not available on this platform";
};

} // namespace qx17
