#include "descriptor/string_util.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <sstream>
#include <utility>

namespace qx17 {

namespace {

// vswprintf reports truncation and encoding errors alike with -1, so the buffer
// for a wide format grows only up to this many characters before the output is
// taken as an error. Log lines are far shorter.
constexpr std::size_t kFirstWideBuffer = 256;
constexpr std::size_t kMaxWideBuffer = std::size_t{1} << 20;

bool IsScanBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What scanf skips before a number: blanks, then one sign. Returns the index
// after them; `negative` tells the sign.
std::size_t SkipBlanksAndSign(const std::string& text, std::size_t i, bool& negative)
{
    while (i < text.size() && IsScanBlank(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::uint32_t> ScanHex0x(const std::string& text)
{
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') {
        return std::nullopt;
    }
    bool negative = false;
    std::size_t i = SkipBlanksAndSign(text, 2, negative);
    // %x takes a 0x of its own too, when a digit follows it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
        anyDigit = true;
        value = value * 16 + static_cast<std::uint64_t>(HexDigitValue(text[i]));
        if (value > UINT32_MAX) {
            value = UINT32_MAX + std::uint64_t{1}; // saturated; keeps the loop from overflowing
        }
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    if (value > UINT32_MAX) {
        return UINT32_MAX;
    }
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::optional<std::int32_t> ScanDecimal(const std::string& text)
{
    bool negative = false;
    std::size_t i = SkipBlanksAndSign(text, 0, negative);
    // Magnitude in 64 bits, capped just beyond the int32 range.
    constexpr std::int64_t kCap = std::int64_t{INT32_MAX} + 2;
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kCap) {
            magnitude = kCap;
        }
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

std::string FormatString(const char* format, ...)
{
    if (format == nullptr) {
        return {};
    }
    va_list args;
    va_start(args, format);
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    std::string result;
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length);
        std::string buffer(size + 1, '\0');
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == length) {
            buffer.resize(size);
            result = std::move(buffer);
        }
    }
    va_end(args);
    return result;
}

std::wstring FormatWString(const wchar_t* format, ...)
{
    if (format == nullptr) {
        return {};
    }
    va_list args;
    va_start(args, format);
    std::wstring result;
    for (std::size_t capacity = kFirstWideBuffer; capacity <= kMaxWideBuffer; capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        va_list attemptArgs;
        va_copy(attemptArgs, args);
        errno = 0;
        const int length = std::vswprintf(buffer.data(), buffer.size(), format, attemptArgs);
        va_end(attemptArgs);
        // A length that leaves no room for the terminator means the output was cut.
        if (length >= 0 && static_cast<std::size_t>(length) < capacity) {
            buffer.resize(static_cast<std::size_t>(length));
            result = std::move(buffer);
            break;
        }
        if (errno == EILSEQ) {
            break; // an argument cannot be converted; a larger buffer will not help
        }
    }
    va_end(args);
    return result;
}

int ToInt(const std::string& text)
{
    // Stream extraction stores 0 when no number starts the text and the nearest
    // limit when the number does not fit, which is the reading we want.
    std::istringstream stream(text);
    int value = 0;
    stream >> value;
    return value;
}

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::wstring Utf8ToWide(const std::string& text)
{
    // The text ends at its first zero byte, as a C string would.
    const std::size_t end = text.find('\0');
    const std::size_t length = end == std::string::npos ? text.size() : end;

    std::wstring result;
    result.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint = 0;
        std::size_t trailing = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1Fu;
            trailing = 1;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0Fu;
            trailing = 2;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07u;
            trailing = 3;
            minimum = 0x10000;
        } else {
            return {}; // a stray continuation byte, C0, C1 or F5..FF
        }
        if (trailing > length - i - 1) {
            return {}; // the sequence is cut off
        }
        for (std::size_t k = 1; k <= trailing; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return {};
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // Over-long forms, UTF-16 surrogates and values beyond U+10FFFF are not UTF-8.
        if (codePoint < minimum || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
            return {};
        }
        if constexpr (sizeof(wchar_t) >= 4) {
            result.push_back(static_cast<wchar_t>(codePoint));
        } else {
            if (codePoint >= 0x10000) {
                const std::uint32_t offset = codePoint - 0x10000;
                result.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
                result.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
            } else {
                result.push_back(static_cast<wchar_t>(codePoint));
            }
        }
        i += trailing + 1;
    }
    return result;
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    std::wstring result = text;
    if (from.empty()) {
        return result; // nothing to find; searching for it would never end
    }
    // Each search starts at the beginning of the text, so an occurrence that a
    // replacement forms with the text before it is replaced too. Text before the
    // last replacement held no occurrence, so a new one can begin at most
    // from.size() - 1 characters before it, and the search may start there.
    // When `to` contains `from` that rule would replace forever; then each
    // search starts after the last replacement instead.
    const bool toContainsFrom = to.find(from) != std::wstring::npos;
    std::size_t start = 0;
    for (;;) {
        const std::size_t position = result.find(from, start);
        if (position == std::wstring::npos) {
            break;
        }
        result.replace(position, from.size(), to);
        if (toContainsFrom) {
            start = position + to.size();
        } else {
            start = position >= from.size() - 1 ? position - (from.size() - 1) : 0;
        }
    }
    return result;
}

std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter)
{
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t position = text.find(delimiter, start);
        const std::size_t end = position == std::wstring::npos ? text.size() : position;
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (position == std::wstring::npos) {
            break;
        }
        start = position + 1;
    }
    return pieces;
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        // Where wchar_t is 16 bits wide the text is UTF-16: join surrogate pairs.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string QuoteForMessage(std::string_view text, std::size_t maxShown)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "'";
    std::size_t shown = 0;
    for (const char c : text) {
        if (shown == maxShown) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
        ++shown;
    }
    out += "'";
    return out;
}

} // namespace qx17
