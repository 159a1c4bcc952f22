// Text helpers of the descriptor loader and the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx17 {

// printf-style formatting into a new string; a null format, a formatting error
// or an empty output give an empty string. FormatWString also gives an empty
// string for an output of a million characters and more.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatWString(const wchar_t* format, ...);

// Decimal stream extraction: leading blanks, optional sign, digits; the rest is
// ignored. Text that starts with no number reads as 0; a number beyond the
// range of int reads as the nearest limit.
int ToInt(const std::string& text);

// The descriptor's "0x%x" pattern: the text must start with "0x" (lower-case x,
// nothing before it); then, as scanf's %x reads, blanks, an optional sign, an
// optional second 0x or 0X and hexadecimal digits in either case. Reading stops
// at the first character that cannot continue the number. Returns nothing when
// the text does not match. A minus sign negates modulo 2^32; a number beyond 32
// bits reads as 0xFFFFFFFF.
std::optional<std::uint32_t> ScanHex0x(const std::string& text);

// The descriptor's "%d" pattern: leading blanks, an optional sign, decimal
// digits; the rest is ignored. Returns nothing when no digit follows. A number
// beyond the range of int32 reads as the nearest limit.
std::optional<std::int32_t> ScanDecimal(const std::string& text);

// UTF-8 to wide text (one wchar_t per code point where wchar_t is 32 bits wide,
// UTF-16 where it is 16). The text ends at its first zero byte. Invalid UTF-8
// (a stray or missing continuation byte, an over-long form, a surrogate, a value
// beyond U+10FFFF) gives an empty string.
std::wstring Utf8ToWide(const std::string& text);

// Wide text to UTF-8 (UTF-16 surrogate pairs joined where wchar_t is 16 bits
// wide); a value that is no Unicode scalar becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// Replaces every occurrence of `from`, searching from the start each time, so an
// occurrence that a replacement forms is replaced too. When `to` contains `from`
// each search starts after the last replacement, so the call always ends; an
// empty `from` leaves the text unchanged.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to);

// Splits at `delimiter`, dropping empty pieces.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter);

// Text that a person wrote (a word of a script, a setting's value, a path) as an
// error message shows it: in single quotes, with every byte outside printable
// ASCII, and the quote and the backslash, written as \xNN, and cut after
// `maxShown` bytes with "...". The result is always one line.
std::string QuoteForMessage(std::string_view text, std::size_t maxShown);

} // namespace qx17
