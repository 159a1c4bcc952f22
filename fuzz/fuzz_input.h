// Takes a fuzz input apart front to back. An input that ends early reads as
// zeros from there on, so that every input, however short, still builds a whole
// case and the fuzzer need not learn a length first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace qx17::fuzz {

class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_bytes(data, size) {}

    std::uint8_t Byte()
    {
        return m_next < m_bytes.size() ? m_bytes[m_next++] : std::uint8_t{0};
    }
    std::uint16_t BigEndian16()
    {
        const auto high = Byte();
        return static_cast<std::uint16_t>((high << 8) | Byte());
    }
    std::uint32_t BigEndian32()
    {
        const std::uint32_t high = BigEndian16();
        return (high << 16) | BigEndian16();
    }
    // Up to `count` bytes, fewer where the input ends.
    std::span<const std::uint8_t> Take(std::size_t count)
    {
        const std::size_t taken = std::min(count, Remaining());
        const auto part = m_bytes.subspan(m_next, taken);
        m_next += taken;
        return part;
    }
    std::span<const std::uint8_t> Rest() { return Take(Remaining()); }
    std::size_t Remaining() const { return m_bytes.size() - m_next; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_next = 0;
};

// Ends the run at a broken invariant, naming it: libFuzzer keeps the input that
// broke it, and the name says which check it was in an optimised build.
inline void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

} // namespace qx17::fuzz
