#include "protocol/data_walk.h"

namespace qx17 {

std::uint64_t DataReportCount(const BinSection& section)
{
    return (std::uint64_t{section.size} + kDataPayloadLength - 1) / kDataPayloadLength;
}

bool DataReportsFitImage(const BinSection& section, std::uint64_t imageSize)
{
    const std::uint64_t carried = DataReportCount(section) * kDataPayloadLength;
    return std::uint64_t{section.binStartAddr} + carried <= imageSize;
}

bool WalkDataReports(std::span<const std::uint8_t> image, const std::vector<BinSection>& sections,
                     std::int32_t blockCount, double range, const std::function<bool(const DataChunk&)>& send)
{
    if (sections.empty())
        return true;
    const double share = range / static_cast<double>(sections.size());
    double position = 0.0;
    for (const BinSection& section : sections) {
        // A section of size 0 sends nothing, so its step is never taken.
        const double step = share / (static_cast<double>(section.size) / static_cast<double>(kDataPayloadLength));
        std::uint16_t block = 0;
        const std::uint64_t count = DataReportCount(section);
        for (std::uint64_t report = 0; report < count; ++report) {
            const std::uint64_t offset = report * kDataPayloadLength;
            position += step;
            const DataChunk chunk{
                section.mcuStartAddr + static_cast<std::uint32_t>(offset), block,
                std::span<const std::uint8_t, kDataPayloadLength>(
                    image.subspan(static_cast<std::size_t>(section.binStartAddr + offset), kDataPayloadLength)),
                position};
            if (!send(chunk))
                return false;
            block = NextBlockNumber(block, blockCount);
        }
    }
    return true;
}

} // namespace qx17
