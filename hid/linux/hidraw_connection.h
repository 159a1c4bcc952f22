// CHidrawConnection: one open /dev/hidrawN (or a stand-in descriptor in tests).
#pragma once

#include <optional>

#include "hid/hid_platform.h"
#include "hid/linux/unique_fd.h"

namespace qx17 {

class CHidrawConnection final : public IHidConnection {
public:
    // Takes a hidraw node opened non-blocking and reads its report descriptor,
    // which decides the framing of input reports and the capabilities. When
    // the descriptor can't be read or parsed, GetCaps fails.
    explicit CHidrawConnection(CUniqueFd fd);
    // For a descriptor that is not a hidraw node (a socket in tests): the
    // framing is given, GetAttributes and GetCaps fail.
    CHidrawConnection(CUniqueFd fd, bool hasReportIds);

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    WaitResult Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override;
    WaitResult Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override;
    void DiscardInput() override;

private:
    CUniqueFd m_fd;
    bool m_bSocket = false;     // writes then go through send() so that a gone peer can't raise SIGPIPE
    bool m_bReportIds = false;  // input reports arrive with their ID byte first
    std::optional<HidCaps> m_caps;
};

} // namespace qx17
