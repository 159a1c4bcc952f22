#include "image/bin_buffer.h"

#include <algorithm>
#include <utility>

namespace qx17 {

CBinBuffer::CBinBuffer(const std::uint8_t* data, std::int32_t size)
{
    if (data != nullptr && size > 0) {
        m_pData = new std::uint8_t[static_cast<std::size_t>(size)];
        std::copy_n(data, size, m_pData);
        m_nSize = size;
    }
}

CBinBuffer::CBinBuffer(const CBinBuffer& other) : CBinBuffer(other.m_pData, other.m_nSize) {}

CBinBuffer::CBinBuffer(CBinBuffer&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)), m_nSize(std::exchange(other.m_nSize, 0))
{
}

// An empty source leaves the target as it was: loading an image whose resource
// turned out empty must not wipe what the buffer already holds.
CBinBuffer& CBinBuffer::operator=(const CBinBuffer& other)
{
    if (this == &other || other.Empty()) {
        return *this;
    }
    // Allocate before releasing, so a failed allocation leaves the target intact.
    const auto count = static_cast<std::size_t>(other.m_nSize);
    auto* copy = new std::uint8_t[count];
    std::copy_n(other.m_pData, other.m_nSize, copy);
    Release();
    m_pData = copy;
    m_nSize = other.m_nSize;
    return *this;
}

// Same rule as the copy: assigning a temporary that holds nothing keeps the
// target's bytes.
CBinBuffer& CBinBuffer::operator=(CBinBuffer&& other) noexcept
{
    if (this == &other || other.Empty()) {
        return *this;
    }
    Release();
    m_pData = std::exchange(other.m_pData, nullptr);
    m_nSize = std::exchange(other.m_nSize, 0);
    return *this;
}

CBinBuffer::~CBinBuffer()
{
    Release();
}

void CBinBuffer::Release() noexcept
{
    delete[] m_pData;
    m_pData = nullptr;
    m_nSize = 0;
}

} // namespace qx17
