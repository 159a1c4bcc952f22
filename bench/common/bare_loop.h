// The bare loop of a whole download, with no benchmark library: the shipped
// variant-0 image cut into data reports as the update worker cuts it, each
// report written and its reply read and classified through CHIDDevice, against
// a simulated controller. BareDownload (bare_download.h) times it for Google
// Benchmark; the Windows benchmark, built without that library, times it
// itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "sim/sim_platform.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"

namespace qx17::bench {

// Exchanges in one download of a shipped image: erase, 8192 data reports, get
// version and end.
inline constexpr std::int64_t kDownloadExchanges = 8195;

class CBareDownloadLoop {
public:
    // `transfer`: the simulated link's time per transfer (0: instant).
    // Returns what is missing when the loop can't run; empty when it can.
    std::string Prepare(std::chrono::microseconds transfer)
    {
        const CResourceStore& store = CResourceStore::Embedded();
        const LogSink ignore = [](const std::wstring&) {};
        if (!LoadDescriptor(store, 0, m_table, ignore) || !LoadBinImage(store, 0, m_image, ignore))
            return "no embedded image";
        m_platform = std::make_shared<CSimPlatform>();
        const auto device = m_platform->AddShippedController(0);
        if (!device)
            return "no simulated controller";
        device->SetTransferTime(transfer);
        m_link = std::make_unique<CHIDDevice>(m_platform);
        if (!m_link->Open(m_table.m_nVid[0], m_table.m_nPid[0], static_cast<std::uint32_t>(m_table.m_nTimeout[0])))
            return "the simulated controller was not found";
        m_erase = BuildCommandReport(BootCommand::Erase);
        m_version = BuildCommandReport(BootCommand::GetVersion);
        m_end = BuildCommandReport(BootCommand::End);
        return {};
    }

    // One whole download; false when an exchange was not accepted.
    bool RunOnce()
    {
        std::int64_t refused = 0;
        HidReport reply{};
        auto exchange = [&](const HidReport& report, BootCommand command) {
            if (m_link->WriteReport(report) != TransferEnd::Completed || m_link->ReadReport(reply) != TransferEnd::Completed ||
                ClassifyReply(command, reply) != ReplyStatus::Accepted)
                ++refused;
        };
        const BinSection& section = m_table.m_sections[0].at(0);
        const std::int32_t blockCount = m_table.m_nBlockCount[0];
        exchange(m_erase, BootCommand::Erase);
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset < section.size; offset += kDataPayloadLength) {
            const std::span<const std::uint8_t, kDataPayloadLength> payload(
                m_image.Data() + section.binStartAddr + offset, kDataPayloadLength);
            const HidReport report = BuildDataReport(section.mcuStartAddr + offset, block, payload);
            block = NextBlockNumber(block, blockCount);
            exchange(report, BootCommand::Data);
        }
        exchange(m_version, BootCommand::GetVersion);
        exchange(m_end, BootCommand::End);
        return refused == 0;
    }

private:
    CDescriptorTable m_table;
    CBinBuffer m_image;
    std::shared_ptr<CSimPlatform> m_platform;
    std::unique_ptr<CHIDDevice> m_link;
    HidReport m_erase{};
    HidReport m_version{};
    HidReport m_end{};
};

} // namespace qx17::bench
