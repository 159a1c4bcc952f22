// A firmware image held in memory.
#pragma once

#include <cstdint>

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

} // namespace qx17
