// Exchanges with the simulated controller through CHIDDevice, as the updater's
// download makes them: one report written, its reply read, 8192 times. The
// figures say what the simulation costs per exchange (lock, queue, condition
// variable) and how close "delay 1" comes to one millisecond per exchange, so
// that a benchmark of the whole update can be read against them.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "hid/hid_device.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"
#include "protocol/boot_report.h"

namespace {

using namespace qx17;

constexpr std::int64_t kDataReports = 8192;
constexpr std::uint32_t kTimeoutMs = 5000;

// A download of the variant-0 image: erase, 8192 data reports, get version
// and end. Items are exchanges.
void Download(benchmark::State& state, const std::string& script)
{
    std::string error;
    const auto platform = MakeSimPlatform(script, &error);
    if (!platform) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<std::uint8_t> image = platform->Controllers()[0]->Flash();
    CHIDDevice device(platform);
    if (!device.Open(kSimVendorId, kSimProductId[0], kTimeoutMs)) {
        state.SkipWithError("the simulated controller was not found");
        return;
    }
    std::int64_t accepted = 0;
    HidReport reply{};
    auto exchange = [&](const HidReport& report, BootCommand command) {
        if (device.WriteReport(report) == TransferEnd::Completed && device.ReadReport(reply) == TransferEnd::Completed &&
            ClassifyReply(command, reply) == ReplyStatus::Accepted) {
            ++accepted;
        }
    };
    const HidReport erase = BuildCommandReport(BootCommand::Erase);
    const HidReport version = BuildCommandReport(BootCommand::GetVersion);
    const HidReport end = BuildCommandReport(BootCommand::End);
    const std::span<const std::uint8_t> bytes(image);
    for (auto _ : state) {
        exchange(erase, BootCommand::Erase);
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset < kDataReports * 16; offset += 16) {
            exchange(BuildDataReport(offset, block, bytes.subspan(offset).first<16>()), BootCommand::Data);
            block = NextBlockNumber(block, kSimDefaultBlockCount);
        }
        exchange(version, BootCommand::GetVersion);
        exchange(end, BootCommand::End);
    }
    const std::int64_t exchanges = state.iterations() * (kDataReports + 3);
    if (accepted != exchanges) {
        state.SkipWithError("an exchange was not accepted");
    }
    state.SetItemsProcessed(exchanges);
    state.counters["exchanges"] = static_cast<double>(kDataReports + 3);
}

void BM_SimDownload(benchmark::State& state)
{
    Download(state, "");
}
BENCHMARK(BM_SimDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixed time per exchange that a benchmark of the whole update would use.
void BM_SimDownloadDelay1ms(benchmark::State& state)
{
    Download(state, "delay 1");
}
BENCHMARK(BM_SimDownloadDelay1ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The boot loader alone, without the platform: the floor of the figures above.
void BM_SimControllerOnly(benchmark::State& state)
{
    const auto flash = OlderShippedFlash(0);
    if (!flash) {
        state.SkipWithError("no embedded image");
        return;
    }
    CSimController controller(*flash);
    const std::span<const std::uint8_t> bytes(*flash);
    for (auto _ : state) {
        controller.Handle(BuildCommandReport(BootCommand::Erase));
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset < kDataReports * 16; offset += 16) {
            benchmark::DoNotOptimize(
                controller.Handle(BuildDataReport(offset, block, bytes.subspan(offset).first<16>())));
            block = NextBlockNumber(block, kSimDefaultBlockCount);
        }
    }
    state.SetItemsProcessed(state.iterations() * (kDataReports + 1));
}
BENCHMARK(BM_SimControllerOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
