// CUsbGadget: a USB device that this process makes through configfs with the
// HID function (usb_f_hid), bound to a UDC of the dummy host and device
// controller (dummy_hcd), so that the guest's own USB stack (usbhid,
// hid-generic, hidraw) meets it as it meets a controller plugged in, and this
// process plays the device's side on /dev/hidgN.
//
// Needs configfs mounted at /sys/kernel/config with libcomposite and
// usb_f_hid loaded. The kernel's HID function has four device nodes in all,
// so at most four such gadgets exist at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx17 {

struct UsbGadgetIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serialNumber; // empty: the device has no serial number string
};

class CUsbGadget {
public:
    // Makes the gadget `name` (its folder under usb_gadget/): one configuration
    // with one HID interface of the given report descriptor and report length,
    // interrupt endpoints in and out, at most full speed. IsMade() tells
    // whether that worked; Error() says why not.
    CUsbGadget(const std::string& name, std::span<const std::uint8_t> reportDescriptor, std::uint16_t reportLength);
    // Leaves the bus if bound, then takes the gadget's folders down again.
    ~CUsbGadget();
    CUsbGadget(const CUsbGadget&) = delete;
    CUsbGadget& operator=(const CUsbGadget&) = delete;

    bool IsMade() const { return m_bMade; }
    bool IsBound() const { return m_bBound; }
    const std::string& Error() const { return m_strError; }

    // Sets the device's IDs and strings and binds it to `udc` (a name under
    // /sys/class/udc), or, when that is empty, to the first UDC no other
    // gadget holds: the device arrives on that controller's bus. False (with
    // Error()) when no UDC took it.
    bool Bind(const UsbGadgetIdentity& identity, const std::string& udc);
    // The device leaves the bus at once, as if unplugged.
    bool Unbind();
    // The UDC of the last Bind that worked.
    const std::string& Udc() const { return m_strUdc; }
    // The device side's node (/dev/hidgN); it exists while the gadget is bound.
    std::string HidgNode() const;

    // Takes down the gadgets called `prefix` followed by the number of a
    // process that no longer runs: what a controller killed outright left
    // behind, which would hold its UDC and its device node for good.
    static void RemoveLeftovers(const std::string& prefix);

private:
    bool Make(const std::string& relative);
    bool PutBytes(const std::string& relative, std::span<const char> bytes);
    bool Put(const std::string& relative, const std::string& text);
    bool Link(const std::string& target, const std::string& link);

    std::string m_strRoot; // the gadget's folder
    // What was made, in order, to be removed in the reverse order.
    std::vector<std::string> m_made;
    bool m_bMade = false;
    bool m_bBound = false;
    std::string m_strUdc;
    std::string m_strError;
};

} // namespace qx17
