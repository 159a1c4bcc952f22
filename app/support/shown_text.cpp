#include "app/support/shown_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "app/support/utf8.h"

namespace qx17 {

namespace {

struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Characters beyond ASCII that a terminal shows as nothing, as a space that
// is not one, or that change how the characters around them are laid out:
// Unicode 15's format characters (Cf, the bidirectional controls among them),
// its default-ignorable code points (variation selectors, fillers, tags),
// line and paragraph separators (Zl, Zp) and the spaces other than U+0020
// (Zs). Sorted, for a binary search.
constexpr std::array<CodeRange, 28> kUnseen{{
    {0xA0, 0xA0},       {0xAD, 0xAD},       {0x34F, 0x34F},     {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x115F, 0x1160},
    {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
}};

bool Unseen(std::uint32_t code)
{
    const auto after = std::ranges::upper_bound(kUnseen, code, {}, &CodeRange::first);
    return after != kUnseen.begin() && code <= std::prev(after)->last;
}

void Escape(std::string& out, unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
    out += text;
}

// The length of the valid UTF-8 sequence at the start of `text` that encodes a
// character beyond ASCII that is shown as it is, or 0.
std::size_t PrintableSequence(std::string_view text)
{
    const std::optional<Utf8Character> character = DecodeUtf8(text);
    // ASCII is not this function's, and the C1 controls (U+0080 to U+009F)
    // and the invisible characters are escaped.
    if (!character || character->code <= 0x9F || Unseen(character->code))
        return 0;
    return character->bytes;
}

// How many bytes at the start of `text` are shown as they are: 1 for
// printable ASCII, the sequence's length for a shown character beyond it, 0
// for a byte that is escaped. A backslash counts as shown here.
std::size_t Kept(std::string_view text)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte >= 0x20 && byte < 0x7F)
        return 1;
    return byte >= 0x80 ? PrintableSequence(text) : 0;
}

} // namespace

std::string ShownSafely(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (text[0] == '\\') {
            // A run of backslashes is escaped as a whole when what follows it
            // would read as the end of an escape ("x") or is one; otherwise
            // none of it could be taken for an escape.
            const std::size_t run = std::min(text.find_first_not_of('\\'), text.size());
            const std::string_view rest = text.substr(run);
            const bool escaped = !rest.empty() && (rest[0] == 'x' || Kept(rest) == 0);
            for (std::size_t i = 0; i < run; ++i) {
                if (escaped)
                    Escape(out, '\\');
                else
                    out += '\\';
            }
            text.remove_prefix(run);
        } else if (const std::size_t length = Kept(text); length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            Escape(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace qx17
