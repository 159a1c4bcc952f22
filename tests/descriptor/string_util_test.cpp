#include "descriptor/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx17 {
namespace {

TEST(FormatString, FormatsMeasuredOutputAndGivesEmptyOnNullOrEmpty)
{
    EXPECT_EQ(FormatString("//UpdaterInfo/bin/section[%d]", 12), "//UpdaterInfo/bin/section[12]");
    const std::string longText(5000, 'q');
    EXPECT_EQ(FormatString("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(FormatString(nullptr), "");
    EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(FormatWString, GrowsPastItsFirstBufferAndGivesEmptyOnNullOrEmpty)
{
    EXPECT_EQ(FormatWString(L"timeout %d, less then %d, timeout set to %d", 500, 1000, 1000),
              L"timeout 500, less then 1000, timeout set to 1000");
    EXPECT_EQ(FormatWString(L"retryCount %d, less then %d, retryCount set to %d", -5, 2, 2),
              L"retryCount -5, less then 2, retryCount set to 2");
    // Longer than the first buffer, and exactly its size, where a cut-off output
    // would look complete if the terminator were not accounted for.
    for (const std::size_t length : {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{10000}}) {
        const std::wstring longText(length, L'w');
        EXPECT_EQ(FormatWString(L"%ls", longText.c_str()), longText) << length;
    }
    EXPECT_EQ(FormatWString(nullptr), L"");
    EXPECT_EQ(FormatWString(L"%ls", L""), L"");
}

// The conversions of the log's formats read their arguments as ISO C has it on
// every platform: %ls a wide string and %s a narrow one also in a wide format
// (the Windows C runtime's own printf reads %s there as wide), %ll 64 bits.
TEST(FormatWString, ConversionsAreTheSameOnEveryPlatform)
{
    EXPECT_EQ(FormatWString(L"Current version: v%ls", L"01.26"), L"Current version: v01.26");
    EXPECT_EQ(FormatWString(L"%s|%ls", "narrow", L"wide"), L"narrow|wide");
    EXPECT_EQ(FormatWString(L"%02d:%02d", 5, 7), L"05:07");
    EXPECT_EQ(FormatWString(L"%02d:%02d", 100, 0), L"100:00");
    EXPECT_EQ(FormatWString(L"0x%06llx, length %llu", 0x123456789ULL, 18446744073709551615ULL),
              L"0x123456789, length 18446744073709551615");
    EXPECT_EQ(FormatWString(L"0x%04x 0x%06x (%d)", 0x1209U, 0x20000U, -324), L"0x1209 0x020000 (-324)");
    // A character beyond the 16-bit range passes through whole (a surrogate
    // pair where wchar_t is 16 bits wide).
    EXPECT_EQ(FormatWString(L"[%ls]", L"\U0001F600"), L"[\U0001F600]");
}

TEST(ToInt, ReadsLikeDecimalStreamExtraction)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"3000", 3000},        {"  42", 42},         {"\t\n7", 7},   {"-5", -5},       {"+12", 12},
        {"12abc", 12},         {"0x3E8", 0},         {"word", 0},    {"", 0},          {"- 5", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(ScanHex0x, RequiresLowerCase0xAtTheVeryStart)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0x1209", 0x1209u},      {"0x1fff0", 0x1FFF0u},     {"0x1FFF0", 0x1FFF0u},
        {"0x000000", 0u},         {"0x20000 trailing", 0x20000u}, {"0x12g4", 0x12u},
        {" 0x1209", std::nullopt}, {"0X1209", std::nullopt}, {"1209", std::nullopt},
        {"0x", std::nullopt},     {"0xg", std::nullopt},     {"", std::nullopt},
        // As scanf's %x continues after the literal 0x.
        {"0x 12", 0x12u},         {"0x0x12", 0x12u},         {"0x-1", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu}, {"0x100000000", 0xFFFFFFFFu}, {"0x123456789ABCDEF0123", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanHex0x(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(ScanDecimal, ReadsSignedDecimalAndLeavesNoDigitsUnread)
{
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"64", 64},           {"  2", 2},           {"-1", -1},           {"+3", 3},
        {"0x40", 0},          {"12ab", 12},         {"abc", std::nullopt}, {"", std::nullopt},
        {"-", std::nullopt},  {" ", std::nullopt},  {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Utf8ToWide, DecodesEveryLengthToCodePoints)
{
    EXPECT_EQ(Utf8ToWide("1.26"), L"1.26");
    EXPECT_EQ(Utf8ToWide(""), L"");
    // é (2 bytes), € (3 bytes), 😀 (4 bytes, one wchar_t where it is 32 bits wide).
    EXPECT_EQ(Utf8ToWide("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::wstring(L"\u00E9\u20AC\U0001F600"));
    // The last code point: one wchar_t where it is 32 bits wide, a surrogate
    // pair where it is 16 (Windows).
    const std::wstring last = sizeof(wchar_t) >= 4 ? std::wstring(1, static_cast<wchar_t>(0x10FFFF))
                                                   : std::wstring{static_cast<wchar_t>(0xDBFF), static_cast<wchar_t>(0xDFFF)};
    EXPECT_EQ(Utf8ToWide("\xF4\x8F\xBF\xBF"), last);
    // The text ends at its first zero byte.
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
}

TEST(Utf8ToWide, InvalidInputGivesEmptyText)
{
    const char* invalid[] = {
        "a\x80",           // stray continuation byte
        "\xC3",            // cut off
        "\xE2\x82",        // cut off
        "\xC3(",           // continuation missing
        "\xC0\xAF",        // over-long '/'
        "\xE0\x80\xAF",    // over-long '/'
        "\xED\xA0\x80",    // UTF-16 surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xFF",
    };
    for (const char* text : invalid) {
        EXPECT_EQ(Utf8ToWide(text), L"") << testing::PrintToString(std::string(text));
    }
}

TEST(WideToUtf8, IsTheInverseOfUtf8ToWideOnEveryPlatform)
{
    // Every length of UTF-8, the last code point included (a surrogate pair
    // where wchar_t is 16 bits wide).
    for (const std::string text : {"", "1.26", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text) << testing::PrintToString(text);
    }
    // What is no Unicode scalar becomes U+FFFD instead of bytes no reader takes.
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(WideToUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a" + replacement + "b");
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xDC00)}), replacement);
}

TEST(ReplaceAll, SearchesFromTheStartEachTime)
{
    EXPECT_EQ(ReplaceAll(L"a\r\nb\r\n\r\nc", L"\r\n", L"\n"), L"a\nb\n\nc");
    EXPECT_EQ(ReplaceAll(L"no match", L"\r\n", L"\n"), L"no match");
    // A replacement that forms a new occurrence with the text before it.
    EXPECT_EQ(ReplaceAll(L"aab", L"ab", L"b"), L"b");
    EXPECT_EQ(ReplaceAll(L"\r\r\n\n", L"\r\n", L""), L"");
    // Cases that would never end if taken literally still do.
    EXPECT_EQ(ReplaceAll(L"xax", L"a", L"aa"), L"xaax");
    EXPECT_EQ(ReplaceAll(L"abc", L"", L"z"), L"abc");
}

TEST(SplitString, DropsEmptyPiecesAndKeepsBlankOnes)
{
    EXPECT_EQ(SplitString(L"head\n\nstep\n \n", L'\n'), (std::vector<std::wstring>{L"head", L"step", L" "}));
    EXPECT_EQ(SplitString(L"\nonly\n", L'\n'), (std::vector<std::wstring>{L"only"}));
    EXPECT_EQ(SplitString(L"one", L'\n'), (std::vector<std::wstring>{L"one"}));
    EXPECT_TRUE(SplitString(L"", L'\n').empty());
    EXPECT_TRUE(SplitString(L"\n\n\n", L'\n').empty());
}

} // namespace
} // namespace qx17
