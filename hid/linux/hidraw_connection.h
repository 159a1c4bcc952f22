// CHidrawConnection: one open hidraw device node.
#pragma once

#include <memory>
#include <optional>

#include "hid/hid_platform.h"
#include "hid/linux/hidraw_node.h"

namespace qx17 {

class CHidrawConnection final : public IHidConnection {
public:
    // Takes a node opened non-blocking and reads its report descriptor, which
    // decides the framing of input reports and the capabilities. When the
    // descriptor can't be read or parsed, GetCaps fails and input reports are
    // taken to come without an ID byte.
    explicit CHidrawConnection(std::unique_ptr<IHidrawNode> node);

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    WaitResult Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override;
    WaitResult Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override;
    void DiscardInput() override;

private:
    std::unique_ptr<IHidrawNode> m_node;
    bool m_bReportIds = false; // input reports arrive with their ID byte first
    std::optional<HidCaps> m_caps;
};

} // namespace qx17
