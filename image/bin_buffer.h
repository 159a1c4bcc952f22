// A firmware image held in memory, and its loading and verification against the
// variant's descriptor.
#pragma once

#include <cstdint>
#include <vector>

#include "descriptor/descriptor.h"

namespace qx17 {

// An owned byte array of fixed length. Empty: m_pData null, m_nSize 0.
class CBinBuffer {
public:
    CBinBuffer() = default;
    // Copies `size` bytes; a null pointer or a size of 0 or less gives an empty buffer.
    CBinBuffer(const std::uint8_t* data, std::int32_t size);
    CBinBuffer(const CBinBuffer& other);
    CBinBuffer(CBinBuffer&& other) noexcept;
    // Deep copy; assigning an empty buffer leaves the target unchanged.
    CBinBuffer& operator=(const CBinBuffer& other);
    CBinBuffer& operator=(CBinBuffer&& other) noexcept;
    virtual ~CBinBuffer();

    const std::uint8_t* Data() const { return m_pData; }
    std::int32_t Size() const { return m_nSize; }
    bool Empty() const { return m_pData == nullptr || m_nSize <= 0; }

private:
    void Release() noexcept;

    std::uint8_t* m_pData = nullptr;
    std::int32_t m_nSize = 0;
};

// Fills `buffer` from the store's "RT_BIN" resource of `variant` (130 or 132).
// Returns false, after one log line, only when the resource is missing or can't
// be loaded.
bool LoadBinImage(const CResourceStore& resources, DeviceVariant variant, CBinBuffer& buffer, const LogSink& log);

// Checks size, vendor and product ID, each section's checksum, and collects the
// version bytes; logs "Verify bin file", at most one error line, and with
// `debug` the version line. Returns true when every check passed, false after
// the first failed check. Never reads outside the buffer, whatever the
// descriptor says: a field or checksummed range that would reach past the
// buffer's end fails the check where it would be read, with the line
// "Error : Section <i> <vidAddr|pidAddr|checksumAddr|binStartAddr|verAddr>
// 0x<offset>, length <n>, is outside the bin file of 0x<size> bytes".
bool VerifyBinImage(const CBinBuffer& buffer, const CDescriptorTable& table, DeviceVariant variant, bool debug,
                    const LogSink& log);

} // namespace qx17
