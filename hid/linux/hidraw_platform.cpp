#include "hid/linux/hidraw_platform.h"

#include <fcntl.h>
#include <libudev.h>

#include <cerrno>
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

template <typename T, T* (*Unref)(T*)>
struct UdevUnref {
    void operator()(T* object) const noexcept { Unref(object); }
};
using CUdev = std::unique_ptr<udev, UdevUnref<udev, udev_unref>>;
using CUdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref<udev_enumerate, udev_enumerate_unref>>;
using CUdevDevice = std::unique_ptr<udev_device, UdevUnref<udev_device, udev_device_unref>>;

} // namespace

std::optional<HidAttributes> ParseHidId(std::string_view text)
{
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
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

// One hidraw device as udev listed it. An empty node marks a device whose
// record could not be read or that has no node in /dev.
struct HidrawEntry {
    std::string node;
    std::optional<HidAttributes> ids;
};

// A copy of what udev listed, so that no udev object outlives Enumerate().
class CHidrawEnumeration final : public IHidEnumeration {
public:
    explicit CHidrawEnumeration(std::vector<HidrawEntry> entries) : m_entries(std::move(entries)) {}

    EnumStatus InterfaceAt(std::size_t index) override
    {
        if (index >= m_entries.size())
            return EnumStatus::NoMoreItems;
        return m_entries[index].node.empty() ? EnumStatus::OtherError : EnumStatus::Ok;
    }

    bool GetPath(std::size_t index, std::string& path) override
    {
        if (index >= m_entries.size() || m_entries[index].node.empty())
            return false;
        path = m_entries[index].node;
        return true;
    }

    std::optional<HidAttributes> PeekAttributes(std::size_t index) override
    {
        if (index >= m_entries.size())
            return std::nullopt;
        return m_entries[index].ids;
    }

private:
    std::vector<HidrawEntry> m_entries;
};

HidrawEntry ReadEntry(udev* context, const char* syspath)
{
    HidrawEntry entry;
    const CUdevDevice device(udev_device_new_from_syspath(context, syspath));
    if (!device)
        return entry;
    if (const char* node = udev_device_get_devnode(device.get()))
        entry.node = node;
    // The parent belongs to the child device record; it is not unreferenced.
    if (udev_device* parent = udev_device_get_parent_with_subsystem_devtype(device.get(), "hid", nullptr)) {
        if (const char* hidId = udev_device_get_property_value(parent, "HID_ID"))
            entry.ids = ParseHidId(hidId);
    }
    return entry;
}

class CLinuxHidPlatform final : public IHidPlatform {
public:
    std::unique_ptr<IHidEnumeration> Enumerate() override
    {
        const CUdev context(udev_new());
        if (!context)
            return nullptr;
        const CUdevEnumerate enumerate(udev_enumerate_new(context.get()));
        if (!enumerate)
            return nullptr;
        if (udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
            || udev_enumerate_scan_devices(enumerate.get()) < 0)
            return nullptr;

        std::vector<HidrawEntry> entries;
        udev_list_entry* item = nullptr;
        udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate.get()))
        {
            entries.push_back(ReadEntry(context.get(), udev_list_entry_get_name(item)));
        }
        return std::make_unique<CHidrawEnumeration>(std::move(entries));
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        // Non-blocking, so that poll() alone does the waiting (see the connection).
        CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.IsValid()) {
            const int reason = errno;
            error = (reason == EACCES || reason == EPERM) ? OpenError::AccessDenied : OpenError::Other;
            return nullptr;
        }
        error = OpenError::None;
        return std::make_unique<CHidrawConnection>(std::make_unique<CHidrawDeviceNode>(std::move(fd)));
    }
};

} // namespace

std::shared_ptr<IHidPlatform> MakeLinuxHidPlatform()
{
    return std::make_shared<CLinuxHidPlatform>();
}

} // namespace qx17
