/*
 * Makes outside text fit for a terminal in one pass from the front: printable ASCII is copied, a
 * longer sequence is copied whole if PrintableSequence accepts it, and what remains is escaped a
 * byte at a time.
 */
#include "app/support/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace qx17 {

namespace {

void Escape(std::string& out, unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
    out += text;
}

// The length of the valid UTF-8 sequence at the start of `text` that encodes a
// printable character, or 0.
std::size_t PrintableSequence(std::string_view text)
{
    // Needs at least one byte; the caller's loop sees to that.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards only codes beyond Unicode, so none
    // of them is taken as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0U) != 0x80U)
            return 0;
        // Each following byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
        code = (code << 6U) | (next & 0x3FU);
    }
    // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF
        || (code >= 0x80 && code <= 0x9F))
        return 0;
    return length;
}

} // namespace

std::string ShownSafely(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            text.remove_prefix(1);
        } else if (const std::size_t length = byte >= 0x80 ? PrintableSequence(text) : 0; length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            // Just one byte is used up, so E2 28 comes out as \xE2( with the bracket kept.
            Escape(out, byte);
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace qx17
