// How an image goes to the controller: each section of the descriptor, in
// order, in data reports of kDataPayloadLength image bytes each. The update,
// the descriptor's check and the bar's arithmetic all take it from here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "descriptor/descriptor.h"
#include "protocol/boot_report.h"

namespace qx17 {

// How many data reports carry `section`: its size rounded up to whole
// payloads. The last report of a section whose size is no multiple of the
// payload carries the image bytes that follow the section.
std::uint64_t DataReportCount(const BinSection& section);

// Whether every image byte that the data reports of `section` carry lies
// within an image of `imageSize` bytes, and the section starts within it.
bool DataReportsFitImage(const BinSection& section, std::uint64_t imageSize);

// One data report of a download.
struct DataChunk {
    std::uint32_t address = 0; // where it goes in the controller's flash
    std::uint16_t block = 0;   // its block number (NextBlockNumber)
    std::span<const std::uint8_t, kDataPayloadLength> payload; // the image bytes it carries
    // The bar's position once this report is accepted: each section has an
    // equal share of the range, and each of its reports moves the running sum
    // by share / (section size / payload length), so the last report of the
    // last section reaches the range exactly when every size is a multiple of
    // the payload, and passes it otherwise.
    double position = 0.0;
};

// Hands each data report of `image` to `send`, in the order they go to the
// controller, until `send` returns false. Returns true when every report was
// sent and taken. Every section must fit the image (DataReportsFitImage).
bool WalkDataReports(std::span<const std::uint8_t> image, const std::vector<BinSection>& sections,
                     std::int32_t blockCount, double range, const std::function<bool(const DataChunk&)>& send);

} // namespace qx17
