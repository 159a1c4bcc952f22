// Cost of the image and report work that happens around the device exchanges:
// loading and verifying a shipped 128 KiB image at start-up, and cutting the
// whole image into the 8192 data reports of an update (with the reply check
// each of them gets).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"

namespace {

using namespace qx17;

// Loads variant 0's descriptor table and image in its constructor. Both benchmarks build one
// before their timed loop, so this set-up stays out of the figures.
struct ShippedVariant0 {
    CDescriptorTable table;
    CBinBuffer image;
    ShippedVariant0()
    {
        const auto ignore = [](const std::wstring&) {};
        LoadDescriptor(CResourceStore::Embedded(), 0, table, ignore);
        LoadBinImage(CResourceStore::Embedded(), 0, image, ignore);
    }
};

void BM_LoadAndVerifyShippedImage(benchmark::State& state)
{
    const ShippedVariant0 shipped;
    const auto ignore = [](const std::wstring&) {};
    for (auto _ : state) {
        // A new buffer on each pass, so its construction and release count towards the load, while
        // the descriptor table is reused.
        CBinBuffer buffer;
        LoadBinImage(CResourceStore::Embedded(), 0, buffer, ignore);
        bool passed = VerifyBinImage(buffer, shipped.table, 0, true, ignore);
        benchmark::DoNotOptimize(passed);
    }
    // Each iteration loads one image of the same variant as the fixture's, so that image's size
    // gives the bytes per pass.
    state.SetBytesProcessed(state.iterations() * shipped.image.Size());
}
BENCHMARK(BM_LoadAndVerifyShippedImage)->Unit(benchmark::kMicrosecond);

void BM_BuildAllDataReportsOfTheImage(benchmark::State& state)
{
    const ShippedVariant0 shipped;
    const BinSection& section = shipped.table.m_sections[0].at(0);
    // One accepting reply, built once, serves every data report, so only the check itself is timed
    // and always on its accepted path.
    BootReport accepted{};
    accepted[1] = bootframe::kSync;
    accepted[2] = bootframe::kReplyMarker;
    accepted[3] = AcceptanceCode(BootCommand::Data);
    std::int64_t reports = 0;
    for (auto _ : state) {
        std::uint16_t block = 0;
        // Each step needs a full payload left in the section. With 128 KiB cut into 8192 reports,
        // a step is 16 bytes.
        for (std::uint32_t offset = 0; offset < section.size; offset += kDataPayloadLength) {
            const std::span<const std::uint8_t, kDataPayloadLength> payload(
                shipped.image.Data() + section.binStartAddr + offset, kDataPayloadLength);
            // The same offset applies to two bases: binStartAddr locates the bytes in the image,
            // mcuStartAddr gives the address put in the report.
            BootReport report = BuildDataReport(section.mcuStartAddr + offset, block, payload);
            benchmark::DoNotOptimize(report);
            block = NextBlockNumber(block, shipped.table.m_nBlockCount[0]);
            ReplyStatus status = ClassifyReply(BootCommand::Data, accepted);
            benchmark::DoNotOptimize(status);
            ++reports;
        }
    }
    // The counter already spans all iterations, so it isn't multiplied by them: 10 passes of 8192
    // reports give 81920 items.
    state.SetItemsProcessed(reports);
}
BENCHMARK(BM_BuildAllDataReportsOfTheImage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
