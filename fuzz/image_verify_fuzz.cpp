// libFuzzer target for the image check: an arbitrary descriptor table against an
// arbitrary image. The table is built straight from the input, so its sections
// carry any values at all (the loader would refuse most of them; the check must
// not rely on that). VerifyBinImage must never read outside the image, must log
// one error line after "Verify bin file" when it fails, and may pass only an
// image whose every ID field, checksum and version byte lies inside it and agrees
// with the table.
//
// Input, front to back (an input that ends early reads as zeros):
//   1 byte   flags: bit 0 variant 1 (else 0), bit 1 debug, bit 2 the image is the
//            shipped image of the variant (the rest of the input is ignored),
//            bit 3 the bin size comes from the input (else the image's own size,
//            so that the checks after the size check are reached), bit 4 an
//            unknown variant (-1, or 2 with bit 0)
//   1 byte   section count, modulo 9
//   2 bytes  vendor ID, 2 bytes product ID, 4 bytes bin size (big-endian)
//   32 bytes per section: binStartAddr, size, mcuStartAddr, vidAddr, pidAddr,
//            verAddr, verLen, checksumAddr, 4 bytes each, big-endian
//   the rest the image
//   seeds: fuzz/corpus/image_verify_fuzz (see fuzz/make_seeds.py)
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "fuzz/fuzz_input.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "image/version_text.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace {

namespace fuzz = qx17::fuzz;

constexpr std::uint8_t kFlagVariant1 = 0x01;
constexpr std::uint8_t kFlagDebug = 0x02;
constexpr std::uint8_t kFlagShippedImage = 0x04;
constexpr std::uint8_t kFlagBinSizeFromInput = 0x08;
constexpr std::uint8_t kFlagUnknownVariant = 0x10;
constexpr std::size_t kMaxSections = 8;

bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

std::uint32_t BigEndian16At(std::span<const std::uint8_t> image, std::uint32_t offset)
{
    return (std::uint32_t{image[offset]} << 8) | image[offset + 1];
}

// What a passed check vouches for, worked out again from the image and the table.
bool PassJustified(std::span<const std::uint8_t> image, const qx17::CDescriptorTable& table, std::size_t v,
                   std::vector<std::uint8_t>& version)
{
    if (image.size() != table.m_nBinSize[v]) {
        return false;
    }
    for (const qx17::BinSection& s : table.m_sections[v]) {
        if (!Inside(s.vidAddr, 2, image.size()) || BigEndian16At(image, s.vidAddr) != table.m_nVid[v] ||
            !Inside(s.pidAddr, 2, image.size()) || BigEndian16At(image, s.pidAddr) != table.m_nPid[v] ||
            !Inside(s.checksumAddr, 2, image.size())) {
            return false;
        }
        std::uint32_t sum = 0;
        if (s.size > 2) {
            if (!Inside(s.binStartAddr, s.size - 2u, image.size())) {
                return false;
            }
            for (std::uint32_t k = 0; k < s.size - 2u; ++k) {
                sum += image[s.binStartAddr + k];
            }
        }
        if ((sum & 0xFFFFu) != BigEndian16At(image, s.checksumAddr)) {
            return false;
        }
        if (s.verLen > 0) {
            if (!Inside(s.verAddr, static_cast<std::uint64_t>(s.verLen), image.size())) {
                return false;
            }
            const auto first = image.begin() + s.verAddr;
            version.insert(version.end(), first, first + s.verLen);
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qx17::fuzz::CFuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::size_t sectionCount = input.Byte() % (kMaxSections + 1);
    const std::size_t v = (flags & kFlagVariant1) != 0 ? 1 : 0;
    const std::size_t other = 1 - v;

    qx17::CDescriptorTable table;
    table.m_nVid[v] = input.BigEndian16();
    table.m_nPid[v] = input.BigEndian16();
    const std::uint32_t binSizeFromInput = input.BigEndian32();
    for (std::size_t i = 0; i < sectionCount; ++i) {
        qx17::BinSection s;
        s.binStartAddr = input.BigEndian32();
        s.size = input.BigEndian32();
        s.mcuStartAddr = input.BigEndian32();
        s.vidAddr = input.BigEndian32();
        s.pidAddr = input.BigEndian32();
        s.verAddr = input.BigEndian32();
        s.verLen = static_cast<std::int32_t>(input.BigEndian32());
        s.checksumAddr = input.BigEndian32();
        table.m_sections[v].push_back(s);
    }
    // The other variant's entries point far outside any image: reading them
    // instead of the asked variant's would show.
    table.m_nVid[other] = ~table.m_nVid[v];
    table.m_nBinSize[other] = ~binSizeFromInput;
    table.m_sections[other].push_back({0xFFFFFFF0u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFF,
                                       0xFFFFFFFFu});

    std::span<const std::uint8_t> image = input.Rest();
    if ((flags & kFlagShippedImage) != 0) {
        const auto* entry = qx17::CResourceStore::Embedded().Find(
            qx17::kResourceTypeBin, qx17::kVariantResourceIds[v].image);
        image = entry != nullptr && entry->bytes ? *entry->bytes : std::span<const std::uint8_t>();
    }
    table.m_nBinSize[v] =
        (flags & kFlagBinSizeFromInput) != 0 ? binSizeFromInput : static_cast<std::uint32_t>(image.size());
    // The buffer holds its own copy, in a block of exactly the image's size.
    const qx17::CBinBuffer buffer(image.data(), static_cast<std::int32_t>(image.size()));

    qx17::DeviceVariant variant = static_cast<qx17::DeviceVariant>(v);
    if ((flags & kFlagUnknownVariant) != 0) {
        variant = v == 0 ? -1 : 2;
    }
    const bool debug = (flags & kFlagDebug) != 0;
    std::vector<std::wstring> lines;
    const bool passed =
        qx17::VerifyBinImage(buffer, table, variant, debug, [&lines](const std::wstring& line) { lines.push_back(line); });

    fuzz::Require(!lines.empty() && lines.front() == L"Verify bin file", "the check does not start its log");
    if (!passed) {
        fuzz::Require(lines.size() == 2 && lines.back().rfind(L"Error : ", 0) == 0,
                      "a failed check does not log exactly one error line");
        return 0;
    }
    fuzz::Require((flags & kFlagUnknownVariant) == 0, "an unknown variant passed");
    std::vector<std::uint8_t> version;
    fuzz::Require(PassJustified(image, table, v, version), "an image passed that breaks the table");
    const std::size_t expectedLines = debug ? 3 : 2;
    fuzz::Require(lines.size() == expectedLines && lines.back() == L"Bin verify passed",
                  "a passed check logs other lines than its version and the pass");
    fuzz::Require(!debug || lines[1] == L"Bin version : " + qx17::FormatVersionText(version),
                  "the version line does not hold the image's version bytes");
    return 0;
}
