// The platform port beneath CHIDDevice: the operations the link takes from the
// operating system, one backend per folder (linux/, sim/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qx17 {

// How a wait for a write or a read ended. Only TimedOut fails an exchange; the
// others are kept apart so that a backend and its tests can tell them apart.
enum class WaitResult {
    Completed,    // the transfer finished (a read may have delivered fewer bytes)
    TimedOut,     // nothing finished within the time-out; nothing stays pending
    Disconnected, // the device left the bus
    Failed,       // the transfer failed at once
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
    virtual WaitResult Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) = 0;
    // Reads one input report into `buffer` (report ID at byte 0) and waits at
    // most `timeoutMs`. After TimedOut nothing is written into `buffer` later.
    virtual WaitResult Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) = 0;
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

class IHidPlatform {
public:
    virtual ~IHidPlatform() = default;
    // Null when the platform can't list its devices.
    virtual std::unique_ptr<IHidEnumeration> Enumerate() = 0;
    // Opens for reading and writing; null on failure, with the reason in `error`.
    virtual std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) = 0;
};

} // namespace qx17
