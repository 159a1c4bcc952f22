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
    // Waits for a write that the driver still holds (see Write), then closes
    // the node.
    ~CHidrawConnection() override;
    CHidrawConnection(const CHidrawConnection&) = delete;
    CHidrawConnection& operator=(const CHidrawConnection&) = delete;

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    // Gives up with TimedOut at the time-out even when the driver keeps the
    // write longer; the driver's write then goes on with the connection's own
    // copy of the report, and the next Write starts its report only after it
    // has ended (waiting for it within its own time-out).
    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override;
    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override;
    void DiscardInput() override;

private:
    class CWriter;

    std::unique_ptr<IHidrawNode> m_node;
    bool m_bReportIds = false; // input reports arrive with their ID byte first
    std::optional<HidCaps> m_caps;
    // Started with the first write (a search opens many nodes and writes to
    // one); after the node, so that it ends before the node is closed.
    std::unique_ptr<CWriter> m_writer;
};

} // namespace qx17
