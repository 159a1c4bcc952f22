// CUhidDevice: a HID device that this process plays through /dev/uhid, so that
// the kernel's own HID core and hidraw stand between the updater and the
// simulated controller.
#pragma once

#include <linux/uhid.h>

#include <cstdint>
#include <span>
#include <string>

#include "hid/linux/unique_fd.h"

namespace qx17 {

struct UhidIdentity {
    std::string name;
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber{}; // the HID device's "uniq"; empty for none
};

enum class UhidRead { Event, Nothing, Failed };

class CUhidDevice {
public:
    // Opens /dev/uhid. IsOpen() tells whether that worked; Error() says why not.
    CUhidDevice();
    // Destroys the device if it still exists, then closes /dev/uhid.
    ~CUhidDevice();
    CUhidDevice(const CUhidDevice&) = delete;
    CUhidDevice& operator=(const CUhidDevice&) = delete;

    bool IsOpen() const { return m_fd.IsValid(); }
    bool Exists() const { return m_bCreated; }
    const std::string& Error() const { return m_strError; }

    // UHID_CREATE2 with the given report descriptor. False (with Error()) when
    // the kernel refused it.
    bool Create(const UhidIdentity& identity, std::span<const std::uint8_t> reportDescriptor);
    // UHID_DESTROY: the device leaves the HID bus at once, as if unplugged.
    bool Destroy();
    // UHID_INPUT2: one input report, sent as given (no report ID byte for a
    // device without report IDs). False when the kernel refused it.
    bool SendInput(std::span<const std::uint8_t> data);
    // Answers a GET_REPORT or SET_REPORT request with an error, so that the
    // kernel does not wait for its own time-out.
    bool RefuseRequest(const uhid_event& request);
    // Answers a SET_REPORT request as done: the writer's call returns.
    bool AcceptSetReport(const uhid_event& request);

    // For the caller's poll(): readable when an event is waiting.
    int Fd() const { return m_fd.Get(); }
    // Takes the next event without waiting: Nothing when none is queued.
    UhidRead ReadEvent(uhid_event& event);

private:
    bool Send(const uhid_event& event);

    CUniqueFd m_fd;
    bool m_bCreated = false;
    std::string m_strError;
};

} // namespace qx17
