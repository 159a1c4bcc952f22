// A whole download without the updater: the shipped variant-0 image cut into
// data reports as the update worker cuts it, each report written and its reply
// read and classified through CHIDDevice, against a simulated controller. The
// benchmarks of the updater set their figures beside this one.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "hid/sim/sim_platform.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"

namespace qx17::bench {

// Exchanges in one download of a shipped image: erase, 8192 data reports, get
// version and end.
inline constexpr std::int64_t kDownloadExchanges = 8195;

// `transfer`: the simulated link's time per transfer (0: instant).
inline void BareDownload(benchmark::State& state, std::chrono::microseconds transfer)
{
    const CResourceStore& store = CResourceStore::Embedded();
    CDescriptorTable table;
    CBinBuffer image;
    const LogSink ignore = [](const std::wstring&) {};
    if (!LoadDescriptor(store, 0, table, ignore) || !LoadBinImage(store, 0, image, ignore)) {
        state.SkipWithError("no embedded image");
        return;
    }
    auto platform = std::make_shared<CSimPlatform>();
    const auto device = platform->AddShippedController(0);
    if (!device) {
        state.SkipWithError("no simulated controller");
        return;
    }
    device->SetTransferTime(transfer);
    CHIDDevice link(platform);
    if (!link.Open(table.m_nVid[0], table.m_nPid[0], static_cast<std::uint32_t>(table.m_nTimeout[0]))) {
        state.SkipWithError("the simulated controller was not found");
        return;
    }
    const BinSection& section = table.m_sections[0].at(0);
    const std::int32_t blockCount = table.m_nBlockCount[0];
    std::int64_t refused = 0;
    HidReport reply{};
    auto exchange = [&](const HidReport& report, BootCommand command) {
        if (!link.WriteReport(report) || !link.ReadReport(reply) ||
            ClassifyReply(command, reply) != ReplyStatus::Accepted)
            ++refused;
    };
    const HidReport erase = BuildCommandReport(BootCommand::Erase);
    const HidReport version = BuildCommandReport(BootCommand::GetVersion);
    const HidReport end = BuildCommandReport(BootCommand::End);
    for (auto _ : state) {
        exchange(erase, BootCommand::Erase);
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset < section.size; offset += kDataPayloadLength) {
            const std::span<const std::uint8_t, kDataPayloadLength> payload(
                image.Data() + section.binStartAddr + offset, kDataPayloadLength);
            const HidReport report = BuildDataReport(section.mcuStartAddr + offset, block, payload);
            block = NextBlockNumber(block, blockCount);
            exchange(report, BootCommand::Data);
        }
        exchange(version, BootCommand::GetVersion);
        exchange(end, BootCommand::End);
    }
    if (refused != 0)
        state.SkipWithError("an exchange was not accepted");
    state.SetItemsProcessed(state.iterations() * kDownloadExchanges);
}

} // namespace qx17::bench
