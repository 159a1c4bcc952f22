#include "hid/linux/hidraw_platform.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hid/linux/hidraw_connection.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/unique_fd.h"

namespace qx17 {

namespace {

// The release function is a template argument, so the deleter holds no state. unique_ptr skips the
// deleter for null, so a failed udev_..._new call needs no special cleanup.
template <typename T, T* (*Unref)(T*)>
struct UdevUnref {
    void operator()(T* object) const noexcept { Unref(object); }
};
using CUdev = std::unique_ptr<udev, UdevUnref<udev, udev_unref>>;
using CUdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref<udev_enumerate, udev_enumerate_unref>>;
using CUdevDevice = std::unique_ptr<udev_device, UdevUnref<udev_device, udev_device_unref>>;
using CUdevMonitor = std::unique_ptr<udev_monitor, UdevUnref<udev_monitor, udev_monitor_unref>>;

// udev's daemon announces a device once its rules have run (the node's access
// rights set); where no daemon runs (a container, an initramfs) only the
// kernel's own announcements come, and the node is there as soon as they do.
constexpr const char* kUdevControlSocket = "/run/udev/control";

} // namespace

// Takes the last two of three colon-separated fields and ignores the first, the bus. In
// "0003:00001234:0000ABCD" the colons are at 4 and 13, which gives 0x1234 and 0xABCD. A missing
// colon or one bad field refuses the whole text.
std::optional<HidAttributes> ParseHidId(std::string_view text)
{
    const std::size_t first = text.find(':');
    // Without a first colon npos is passed on, since npos + 1 would wrap to 0 and search from the
    // start again.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    // The whole field must be hex: "12G4" stops at the G and is refused, as is a product field
    // holding a third colon. Reading into 32 bits leaves room for eight digits, so "00012345" is
    // seen to exceed 0xFFFF and refused instead of being cut to 0x2345.
    const auto parseHex16 = [](std::string_view field) -> std::optional<std::uint16_t> {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
        if (error != std::errc{} || end != field.data() + field.size() || field.empty() || value > 0xFFFF)
            return std::nullopt;
        return static_cast<std::uint16_t>(value);
    };
    const auto vendor = parseHex16(text.substr(first + 1, second - first - 1));
    const auto product = parseHex16(text.substr(second + 1));
    if (!vendor || !product)
        return std::nullopt;
    return HidAttributes{*vendor, *product};
}

namespace {

// What udev tells of one hidraw device: its node, the IDs of its "hid"
// parent, and from the USB device it belongs to the port path (its name in
// sysfs) and the serial number; a device on another bus (Bluetooth, uhid) may
// still have a serial number in HID_UNIQ. An empty path marks a device whose
// record could not be read or that has no node in /dev.
HidInterfaceInfo ReadInterfaceInfo(udev* context, const char* syspath)
{
    HidInterfaceInfo info;
    const CUdevDevice device(udev_device_new_from_syspath(context, syspath));
    if (!device)
        return info;
    if (const char* node = udev_device_get_devnode(device.get()))
        info.path = node;
    // Parents belong to the child device record; they are not unreferenced.
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device.get(), "hid", nullptr)) {
        if (const char* hidId = udev_device_get_property_value(hid, "HID_ID"))
            info.attributes = ParseHidId(hidId);
        if (const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ"))
            info.serialNumber = uniq;
    }
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device")) {
        if (const char* name = udev_device_get_sysname(usb))
            info.portPath = name;
        if (const char* serial = udev_device_get_sysattr_value(usb, "serial"))
            info.serialNumber = serial;
    }
    return info;
}

// A udev monitor of the hidraw subsystem, and an eventfd that Cancel() signals.
class CUdevBusWatch final : public IHidBusWatch {
public:
    CUdevBusWatch(CUdev context, CUdevMonitor monitor, CUniqueFd cancel)
        : m_context(std::move(context)), m_monitor(std::move(monitor)), m_cancel(std::move(cancel))
    {
    }

    BusWait Wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
        for (;;) {
            // Draining comes first, so a change queued since the last call returns at once, and a
            // burst counts as one Changed. A Cancel() that came as well stays in the eventfd for
            // the next Wait.
            if (Drain())
                return BusWait::Changed;
            int budget = -1;
            if (timeout) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                // Rounding up turns 0.4 ms into 1, so poll does not spin on 0 just before the
                // deadline; a deadline already past gives 0, one look without waiting. The cap,
                // about 12 days, keeps the value within an int, and a longer wait simply goes
                // round again.
                budget = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
            }
            pollfd fds[2] = {{udev_monitor_get_fd(m_monitor.get()), POLLIN, 0}, {m_cancel.Get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, budget);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return BusWait::Failed;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading resets the counter to 0, so several Cancel() calls before this point end
                // one Wait; without the read every later Wait would be cancelled too.
                [[maybe_unused]] const ssize_t got = ::read(m_cancel.Get(), &count, sizeof count);
                return BusWait::Cancelled;
            }
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0)
                return BusWait::Failed;
            if (ready == 0 && Clock::now() >= deadline)
                return BusWait::TimedOut;
        }
    }

    void Cancel() override
    {
        const std::uint64_t one = 1;
        // The counter stays readable until a Wait reads it, so a Cancel() made before the Wait is
        // not lost. The write can be refused only when the counter is full, and then it is
        // readable anyway.
        [[maybe_unused]] const ssize_t put = ::write(m_cancel.Get(), &one, sizeof one);
    }

private:
    // Takes every announcement that has come; true when there was one.
    bool Drain()
    {
        // The monitor's socket is non-blocking, so the loop ends with null once the queue is
        // empty.
        bool any = false;
        while (const CUdevDevice device{udev_monitor_receive_device(m_monitor.get())})
            any = true;
        return any;
    }

    // Declared first so that it is destroyed last, after the monitor made from it.
    CUdev m_context;
    CUdevMonitor m_monitor;
    CUniqueFd m_cancel;
};

class CLinuxHidPlatform final : public IHidPlatform {
public:
    // A node is made readable by udev's rules: the project's rule gives the
    // user at the seat access, and the plugdev group anyone else.
    HidAccessAdvice AccessAdvice() const override
    {
        return {"install the udev rule, and for a station without a seat (a service, SSH) add its account to the "
                "plugdev group (see README)",
                "install the udev rule, or add this account to the plugdev group, then plug the controller in again"};
    }

    // One scan of the hidraw subsystem, in udev's order. A device without a
    // node is left out; every node has a path, so nothing ends the search
    // early.
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        const CUdev context(udev_new());
        const CUdevEnumerate enumerate(context ? udev_enumerate_new(context.get()) : nullptr);
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
            || udev_enumerate_scan_devices(enumerate.get()) < 0) {
            error = "udev can't list the hidraw devices";
            return std::nullopt;
        }
        CHidEnumeration present;
        udev_list_entry* item = nullptr;
        udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate.get()))
        {
            HidInterfaceInfo info = ReadInterfaceInfo(context.get(), udev_list_entry_get_name(item));
            if (!info.path.empty())
                present.Add(std::move(info));
        }
        error.clear();
        return present;
    }

    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override
    {
        CUdev context(udev_new());
        // Picked once for the life of the watch; listening to "udev" with no daemon running would
        // bring no events.
        const char* source = ::access(kUdevControlSocket, F_OK) == 0 ? "udev" : "kernel";
        CUdevMonitor monitor(context ? udev_monitor_new_from_netlink(context.get(), source) : nullptr);
        // The filter is set before receiving starts, so that events of other subsystems are not
        // queued.
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(monitor.get()) < 0) {
            error = std::string("udev can't watch the hidraw devices (") + source + " events)";
            return nullptr;
        }
        CUniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!cancel.IsValid()) {
            error = "can't make an eventfd to end the wait";
            return nullptr;
        }
        error.clear();
        return std::make_unique<CUdevBusWatch>(std::move(context), std::move(monitor), std::move(cancel));
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        // Non-blocking, so that poll() alone does the waiting (see the connection).
        CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.IsValid()) {
            // Saved at once, before another call can change errno.
            const int reason = errno;
            error = (reason == EACCES || reason == EPERM) ? OpenError::AccessDenied : OpenError::Other;
            return nullptr;
        }
        error = OpenError::None;
        // Ownership nests: the connection owns the node and the node the descriptor. The
        // connection reads the report descriptor while it is made; if that fails, Open still
        // succeeds and GetCaps returns false later.
        return std::make_unique<CHidrawConnection>(std::make_unique<CHidrawDeviceNode>(std::move(fd)));
    }
};

} // namespace

// The class is local to this file, so callers reach it only through IHidPlatform.
std::shared_ptr<IHidPlatform> MakeLinuxHidPlatform()
{
    return std::make_shared<CLinuxHidPlatform>();
}

} // namespace qx17
