#include "hid/selected_platform.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace qx17 {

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
        const std::string_view pattern = std::string_view(selection).substr(kSerialSelectionPrefix.size());
        const std::string& serial = interface.serialNumber;
        if (serial.empty() || pattern.empty())
            return false;
        if (pattern.ends_with('*'))
            return serial.starts_with(pattern.substr(0, pattern.size() - 1));
        return serial == pattern;
    }
    return !selection.empty()
        && (SameName(selection, interface.path, ignoreCase)
            || (!interface.portPath.empty() && SameName(selection, interface.portPath, ignoreCase)));
}

// The base enumeration seen through a list of the indices that stay.
class CSelectedEnumeration final : public IHidEnumeration {
public:
    CSelectedEnumeration(std::unique_ptr<IHidEnumeration> base, std::vector<std::size_t> kept)
        : m_base(std::move(base)), m_kept(std::move(kept))
    {
    }

    EnumStatus InterfaceAt(std::size_t index) override
    {
        return index < m_kept.size() ? m_base->InterfaceAt(m_kept[index]) : EnumStatus::NoMoreItems;
    }

    bool GetPath(std::size_t index, std::string& path) override
    {
        return index < m_kept.size() && m_base->GetPath(m_kept[index], path);
    }

    std::optional<HidAttributes> PeekAttributes(std::size_t index) override
    {
        return index < m_kept.size() ? m_base->PeekAttributes(m_kept[index]) : std::nullopt;
    }

private:
    std::unique_ptr<IHidEnumeration> m_base;
    std::vector<std::size_t> m_kept;
};

class CSelectedPlatform final : public IHidPlatform {
public:
    CSelectedPlatform(std::shared_ptr<IHidPlatform> base, std::string selection)
        : m_base(std::move(base)), m_selection(std::move(selection))
    {
    }

    std::unique_ptr<IHidEnumeration> Enumerate() override
    {
        std::string error;
        const auto interfaces = ListInterfaces(error);
        if (!interfaces)
            return nullptr;
        std::unique_ptr<IHidEnumeration> base = m_base->Enumerate();
        if (!base)
            return nullptr;
        // The search stops where the base enumeration would stop it, so the
        // order and the end stay those of the platform.
        std::vector<std::size_t> kept;
        for (std::size_t index = 0;; ++index) {
            const EnumStatus status = base->InterfaceAt(index);
            if (status == EnumStatus::NoMoreItems)
                break;
            if (status == EnumStatus::OtherError)
                continue;
            std::string path;
            if (!base->GetPath(index, path))
                break;
            const bool named = std::ranges::any_of(
                *interfaces, [&path](const HidInterfaceInfo& interface) { return interface.path == path; });
            if (named)
                kept.push_back(index);
        }
        return std::make_unique<CSelectedEnumeration>(std::move(base), std::move(kept));
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        return m_base->Open(path, error);
    }

    std::optional<std::vector<HidInterfaceInfo>> ListInterfaces(std::string& error) override
    {
        auto interfaces = m_base->ListInterfaces(error);
        if (interfaces) {
            std::erase_if(*interfaces,
                          [this, ignoreCase = m_base->NamesIgnoreCase()](const HidInterfaceInfo& interface) {
                              return !SelectionNames(m_selection, interface, ignoreCase);
                          });
        }
        return interfaces;
    }

    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override { return m_base->WatchBus(error); }

    bool NamesIgnoreCase() const override { return m_base->NamesIgnoreCase(); }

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
