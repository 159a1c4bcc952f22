/*
 * Turns version bytes into dotted hexadecimal text by table lookup, high nibble first; reserving
 * three characters per byte covers both digits and a separator.
 */
#include "image/version_text.h"

namespace qx17 {

std::wstring FormatVersionText(std::span<const std::uint8_t> bytes)
{
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text.push_back(L'.');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace qx17
