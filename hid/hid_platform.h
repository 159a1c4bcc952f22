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
#include <utility>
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

// A HID interface as the platform knows it without opening it.
struct HidInterfaceInfo {
    std::string path; // what Open takes (on Linux the /dev/hidraw node, on Windows the device path)
    // The vendor and product ID where the platform knows them without opening
    // the interface (on Linux from udev, on Windows through a handle opened
    // for neither reading nor writing); nullopt where it does not.
    std::optional<HidAttributes> attributes;
    // Where it is plugged in: on Linux "1-1.2" (bus 1, port 1, then port 2), on
    // Windows the USB device's location path (see hid/usb_location.h); empty
    // when unknown.
    std::string portPath;
    std::string serialNumber; // empty when unknown
};

// The present HID interfaces as one walk of the system met them, in the
// platform's order: what the link's search tries and what a listing shows.
// An interface that fails on its own (its record can't be read, it has no
// node) is in neither. An interface whose path can't be read ends the search
// there, so that no later interface is tried; the walk goes on for the
// listing, which shows the interfaces after it all the same.
class CHidEnumeration {
public:
    // The next interface the walk met.
    void Add(HidInterfaceInfo interface) { m_interfaces.push_back(std::move(interface)); }
    // The walk met an interface whose path can't be read: the search ends
    // before the interfaces added from now on. Only the first one counts.
    void EndSearchHere()
    {
        if (!m_nSearchEnd)
            m_nSearchEnd = m_interfaces.size();
    }

    // Every interface listed, in the platform's order.
    const std::vector<HidInterfaceInfo>& Interfaces() const { return m_interfaces; }
    // Those the search tries, in the same order: all of them, or those before
    // the interface whose path could not be read.
    std::span<const HidInterfaceInfo> Searched() const
    {
        return std::span<const HidInterfaceInfo>(m_interfaces).first(m_nSearchEnd.value_or(m_interfaces.size()));
    }

private:
    std::vector<HidInterfaceInfo> m_interfaces;
    std::optional<std::size_t> m_nSearchEnd;
};

// What a person can do about a controller that the platform refused to open
// for lack of access rights. Each platform has its own causes and cures (a
// udev rule, a program that holds the device), so the words are its own.
struct HidAccessAdvice {
    std::string why;      // the reason, as it follows "No access to <path>: " in the log
    std::string nextStep; // what to do next, as a failure's explanation ends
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
    // Walks the present HID interfaces once (see CHidEnumeration), opening
    // none for reading or writing: the link's search and every listing
    // (--list, --device, waiting, the station) start from it. Nullopt when the
    // platform can't list them, with the reason in `error` (kNotAvailableHere
    // where it has no way to).
    virtual std::optional<CHidEnumeration> Enumerate(std::string& error) = 0;
    // Opens for reading and writing; null on failure, with the reason in `error`.
    virtual std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) = 0;

    // A watch on the bus, for front ends that wait for a controller; null when
    // watching is not available here or failed, with the reason in `error`.
    // A platform that can't watch keeps this default, which says so.
    virtual std::unique_ptr<IHidBusWatch> WatchBus(std::string& error)
    {
        error = kNotAvailableHere;
        return nullptr;
    }

    // What to do about an interface that Open refused with AccessDenied. A
    // platform with nothing of its own to say keeps this default.
    virtual HidAccessAdvice AccessAdvice() const
    {
        return {"this account may not open it", "give this account access to the controller, then plug it in again"};
    }

    // Whether this platform's interface paths and port paths name the same
    // thing in upper and lower case, as Windows' device paths and location
    // paths do; a selection (--device) then matches either.
    virtual bool NamesIgnoreCase() const { return false; }

    static constexpr const char* kNotAvailableHere = "not available on this platform";
};

} // namespace qx17
