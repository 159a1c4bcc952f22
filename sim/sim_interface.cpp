#include "sim/sim_interface.h"

#include <utility>

namespace qx17 {

namespace {

class CSimEnumeration final : public IHidEnumeration {
public:
    explicit CSimEnumeration(std::vector<SimInterface> interfaces) : m_interfaces(std::move(interfaces)) {}

    EnumStatus InterfaceAt(std::size_t index) override
    {
        if (index >= m_interfaces.size()) {
            return EnumStatus::NoMoreItems;
        }
        return m_interfaces[index].enumerationFails ? EnumStatus::OtherError : EnumStatus::Ok;
    }

    bool GetPath(std::size_t index, std::string& path) override
    {
        if (index >= m_interfaces.size() || m_interfaces[index].pathFails) {
            return false;
        }
        path = m_interfaces[index].path;
        return true;
    }

    std::optional<HidAttributes> PeekAttributes(std::size_t index) override
    {
        if (index >= m_interfaces.size() || !m_interfaces[index].peekKnown) {
            return std::nullopt;
        }
        return m_interfaces[index].attributes;
    }

private:
    std::vector<SimInterface> m_interfaces;
};

} // namespace

std::string SimSerialNumber(std::size_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return "SIM" + digits;
}

std::unique_ptr<IHidEnumeration> MakeSimEnumeration(std::vector<SimInterface> present)
{
    return std::make_unique<CSimEnumeration>(std::move(present));
}

} // namespace qx17
