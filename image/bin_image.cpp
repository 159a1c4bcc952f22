#include "image/bin_image.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "descriptor/string_util.h"
#include "image/version_text.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace qx17 {

namespace {

// Width of the vendor ID, product ID and checksum fields; the checksum is also
// what the checksummed range stops short of at the section's end.
constexpr std::uint64_t kWordWidth = 2;

bool IsKnownVariant(DeviceVariant variant)
{
    return variant >= 0 && variant < kVariantCount;
}

std::uint32_t ReadBigEndian16(const std::uint8_t* data, std::uint32_t offset)
{
    return (std::uint32_t{data[offset]} << 8) | data[offset + 1];
}

// The descriptor decides where every field lies, so each read is checked
// against the buffer first; a field that would reach past its end fails the
// verification with a line that names it instead of reading foreign memory.
bool CheckInside(const CBinBuffer& buffer, int section, const wchar_t* field, std::uint64_t offset,
                 std::uint64_t length, const LogSink& log)
{
    const auto size = static_cast<std::uint64_t>(buffer.Size());
    if (offset <= size && length <= size - offset) {
        return true;
    }
    log(FormatWString(L"Error : Section %d %ls 0x%06llx, length %llu, is outside the bin file of 0x%06x bytes",
                      section, field, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                      static_cast<unsigned int>(buffer.Size())));
    return false;
}

} // namespace

bool LoadBinImage(const CResourceStore& resources, DeviceVariant variant, CBinBuffer& buffer, const LogSink& log)
{
    const VariantResourceIds* ids = ResourceIdsOf(variant);
    const CResourceStore::Entry* entry = ids != nullptr ? resources.Find(kResourceTypeBin, ids->image) : nullptr;
    if (entry == nullptr) {
        log(L"Can't find bin resource");
        return false;
    }
    // A resource too large for the buffer's 32-bit size can't be held, which is
    // what "can't load" stands for.
    if (!entry->bytes || entry->bytes->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        log(L"Can't load bin resource");
        return false;
    }
    // An empty resource leaves the buffer as it was; verification then reports
    // its size.
    buffer = CBinBuffer(entry->bytes->data(), static_cast<std::int32_t>(entry->bytes->size()));
    return true;
}

bool VerifyBinImage(const CBinBuffer& buffer, const CDescriptorTable& table, DeviceVariant variant, bool debug,
                    const LogSink& log)
{
    log(L"Verify bin file");
    if (!IsKnownVariant(variant)) {
        log(FormatWString(L"Error : Unknown device variant %d", variant));
        return false;
    }
    const auto index = static_cast<std::size_t>(variant);
    const std::uint32_t binSize = table.m_nBinSize[index];
    if (static_cast<std::int64_t>(buffer.Size()) != static_cast<std::int64_t>(binSize)) {
        log(FormatWString(L"Error : Bin size error, requeset 0x%06x, bin file is 0x%06x", binSize,
                          static_cast<unsigned int>(buffer.Size())));
        return false;
    }

    const std::uint8_t* data = buffer.Data();
    std::vector<std::uint8_t> version;
    int sectionIndex = 0;
    for (const BinSection& section : table.m_sections[index]) {
        const int i = sectionIndex++;

        if (!CheckInside(buffer, i, L"vidAddr", section.vidAddr, kWordWidth, log)) {
            return false;
        }
        const std::uint32_t vid = ReadBigEndian16(data, section.vidAddr);
        if (vid != table.m_nVid[index]) {
            log(FormatWString(L"Error : Device vid error, requeset 0x%04x, bin file is 0x%04x", table.m_nVid[index],
                              vid));
            return false;
        }

        if (!CheckInside(buffer, i, L"pidAddr", section.pidAddr, kWordWidth, log)) {
            return false;
        }
        const std::uint32_t pid = ReadBigEndian16(data, section.pidAddr);
        if (pid != table.m_nPid[index]) {
            log(FormatWString(L"Error : Device PID error, requeset 0x%04x, bin file is 0x%04x", table.m_nPid[index],
                              pid));
            return false;
        }

        if (!CheckInside(buffer, i, L"checksumAddr", section.checksumAddr, kWordWidth, log)) {
            return false;
        }
        const std::uint32_t stored = ReadBigEndian16(data, section.checksumAddr);
        // The sum always stops two bytes short of the section's end, wherever the
        // checksum itself is stored. A 32-bit accumulator wraps at a multiple of
        // 65536, so the low 16 bits stay exact for any section length.
        std::uint32_t sum = 0;
        if (section.size > kWordWidth) {
            const std::uint64_t length = section.size - kWordWidth;
            if (!CheckInside(buffer, i, L"binStartAddr", section.binStartAddr, length, log)) {
                return false;
            }
            const std::uint8_t* begin = data + section.binStartAddr;
            for (std::uint64_t k = 0; k < length; ++k) {
                sum += begin[k];
            }
        }
        sum &= 0xFFFF;
        if (sum != stored) {
            log(FormatWString(L"Error : Section %d Checksum error, requeset 0x%04x, bin file is 0x%04x", i, stored,
                              sum));
            return false;
        }

        if (section.verLen > 0) {
            const auto length = static_cast<std::uint64_t>(section.verLen);
            if (!CheckInside(buffer, i, L"verAddr", section.verAddr, length, log)) {
                return false;
            }
            version.insert(version.end(), data + section.verAddr, data + section.verAddr + length);
        }
    }

    if (debug) {
        log(FormatWString(L"Bin version : %ls", FormatVersionText(version).c_str()));
    }
    log(L"Bin verify passed");
    return true;
}

std::vector<std::uint16_t> BinImageChecksums(const CBinBuffer& buffer, const CDescriptorTable& table,
                                             DeviceVariant variant)
{
    std::vector<std::uint16_t> checksums;
    if (!IsKnownVariant(variant))
        return checksums;
    for (const BinSection& section : table.m_sections[static_cast<std::size_t>(variant)]) {
        if (std::uint64_t{section.checksumAddr} + kWordWidth <= static_cast<std::uint64_t>(buffer.Size()))
            checksums.push_back(static_cast<std::uint16_t>(ReadBigEndian16(buffer.Data(), section.checksumAddr)));
    }
    return checksums;
}

std::wstring BinImageVersionText(const CBinBuffer& buffer, const CDescriptorTable& table, DeviceVariant variant)
{
    if (!IsKnownVariant(variant))
        return {};
    std::vector<std::uint8_t> version;
    for (const BinSection& section : table.m_sections[static_cast<std::size_t>(variant)]) {
        const auto length = static_cast<std::uint64_t>(section.verLen);
        if (section.verLen > 0 && section.verAddr + length <= static_cast<std::uint64_t>(buffer.Size()))
            version.insert(version.end(), buffer.Data() + section.verAddr, buffer.Data() + section.verAddr + length);
    }
    return FormatVersionText(version);
}

} // namespace qx17
