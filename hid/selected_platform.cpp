#include "hid/selected_platform.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace qx17 {

std::string ReadShownText(std::string_view shown)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string text;
    text.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const bool escape = shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
                            hex(shown[i + 2]) >= 0 && hex(shown[i + 3]) >= 0;
        if (escape) {
            text += static_cast<char>(hex(shown[i + 2]) * 16 + hex(shown[i + 3]));
            i += 3;
        } else {
            text += shown[i];
        }
    }
    return text;
}

namespace {

bool SameName(std::string_view a, std::string_view b, bool ignoreCase)
{
    if (!ignoreCase)
        return a == b;
    // Device and location paths are ASCII; a letter beyond it is compared as it is.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&lower](char x, char y) { return lower(x) == lower(y); });
}

// Whether `selection` names `interface`: its path (the device node), the port
// it is plugged into, or its serial number, where the platform knows them. A
// serial number is the device's own text and is matched as it is.
bool SelectionNames(const std::string& selection, const HidInterfaceInfo& interface, bool ignoreCase)
{
    if (selection.starts_with(kSerialSelectionPrefix)) {
        std::string_view pattern = std::string_view(selection).substr(kSerialSelectionPrefix.size());
        const std::string& serial = interface.serialNumber;
        if (serial.empty() || pattern.empty())
            return false;
        // The pattern's star is read before the escapes: \x2A is a star of the serial's own.
        const bool starting = pattern.ends_with('*');
        if (starting)
            pattern.remove_suffix(1);
        const std::string wanted = ReadShownText(pattern);
        return starting ? serial.starts_with(wanted) : serial == wanted;
    }
    const std::string name = ReadShownText(selection);
    return !name.empty()
        && (SameName(name, interface.path, ignoreCase)
            || (!interface.portPath.empty() && SameName(name, interface.portPath, ignoreCase)));
}

class CSelectedPlatform final : public IHidPlatform {
public:
    CSelectedPlatform(std::shared_ptr<IHidPlatform> base, std::string selection)
        : m_base(std::move(base)), m_selection(std::move(selection))
    {
    }

    // The base's one walk, narrowed to the interfaces the selection names.
    // The search ends where the base's would, so that a selected interface
    // after one whose path can't be read is not tried, as without a selection.
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        const std::optional<CHidEnumeration> present = m_base->Enumerate(error);
        if (!present)
            return std::nullopt;
        const bool ignoreCase = m_base->NamesIgnoreCase();
        const std::vector<HidInterfaceInfo>& interfaces = present->Interfaces();
        const std::size_t searched = present->Searched().size();
        CHidEnumeration named;
        for (std::size_t index = 0; index < interfaces.size(); ++index) {
            if (index == searched)
                named.EndSearchHere();
            if (SelectionNames(m_selection, interfaces[index], ignoreCase))
                named.Add(interfaces[index]);
        }
        return named;
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        return m_base->Open(path, error);
    }

    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override { return m_base->WatchBus(error); }

    bool NamesIgnoreCase() const override { return m_base->NamesIgnoreCase(); }
    HidAccessAdvice AccessAdvice() const override { return m_base->AccessAdvice(); }

private:
    std::shared_ptr<IHidPlatform> m_base;
    std::string m_selection;
};

} // namespace

std::shared_ptr<IHidPlatform> MakeSelectedHidPlatform(std::shared_ptr<IHidPlatform> base, std::string selection)
{
    return std::make_shared<CSelectedPlatform>(std::move(base), std::move(selection));
}

} // namespace qx17
