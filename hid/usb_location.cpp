#include "hid/usb_location.h"

#include <algorithm>
#include <cctype>

namespace qx17 {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The steps of a location path are separated by '#'; Windows writes them in
// upper case, but a path that someone typed may not be.
std::string UsbDevicePath(std::string_view path)
{
    std::vector<std::string_view> steps;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('#', start);
        steps.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    const auto root = std::find_if(steps.begin(), steps.end(),
                                   [](std::string_view step) { return StartsWithNoCase(step, "USBROOT("); });
    if (root == steps.end())
        return {};
    // A composite device's interface is one step below the device; the
    // device's own port is wanted, the same for all of its interfaces.
    while (steps.size() > 1 && StartsWithNoCase(steps.back(), "USBMI("))
        steps.pop_back();
    // A path that ends at the root hub names no port.
    if (!StartsWithNoCase(steps.back(), "USB(") || root == steps.end() - 1)
        return {};
    std::string device;
    for (std::string_view step : steps) {
        if (!device.empty())
            device += '#';
        device += step;
    }
    return device;
}

} // namespace

std::string UsbPortFromLocations(std::span<const UsbAncestorLocation> ancestors)
{
    for (const UsbAncestorLocation& ancestor : ancestors) {
        for (const std::string& path : ancestor.locationPaths) {
            std::string device = UsbDevicePath(path);
            if (!device.empty())
                return device;
        }
    }
    for (const UsbAncestorLocation& ancestor : ancestors) {
        if (StartsWithNoCase(ancestor.locationInformation, "Port_#")
            && ancestor.locationInformation.find(".Hub_#") != std::string::npos)
            return ancestor.locationInformation;
    }
    return {};
}

std::vector<std::wstring> SplitMultiString(std::wstring_view value)
{
    std::vector<std::wstring> strings;
    while (!value.empty()) {
        const std::size_t end = value.find(L'\0');
        const std::wstring_view item = value.substr(0, end);
        if (item.empty())
            break;
        strings.emplace_back(item);
        if (end == std::wstring_view::npos)
            break;
        value.remove_prefix(end + 1);
    }
    return strings;
}

} // namespace qx17
