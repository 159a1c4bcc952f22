// Text helpers of the descriptor loader and the log.
#pragma once

#include <string>
#include <vector>

namespace qx17 {

// printf-style formatting into a new string; a null format, a formatting error
// or an empty output give an empty string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatWString(const wchar_t* format, ...);

// Decimal stream extraction: leading blanks, optional sign, digits; the rest is
// ignored. Text that starts with no number reads as 0.
int ToInt(const std::string& text);

// UTF-8 to wide text; invalid input gives an empty string.
std::wstring Utf8ToWide(const std::string& text);

// Replaces every occurrence of `from`, searching from the start each time.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to);

// Splits at `delimiter`, dropping empty pieces.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter);

} // namespace qx17
