// qx17-stamp: turns a raw firmware file into an image that the updater accepts.
//
// The product team builds the firmware as a plain binary; the updater expects an
// image of the descriptor's bin size whose sections carry the vendor and product
// ID, the version bytes and a 16-bit checksum at the offsets the descriptor names.
// This tool pads the raw file with 0xFF (the value of erased flash) and writes
// those fields, so that the image and the descriptor can never disagree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace {

using namespace qx17;

// A refusal is about files: one that can't be read or written, or content that doesn't fit. Exit
// code 2 is about the command line, including a version whose byte count differs from what the
// descriptor's sections hold.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr std::uint8_t kErasedByte = 0xFF;
// Width in bytes of a vendor ID, product ID or checksum field, and also the number of bytes at the
// end of each section that its checksum leaves out.
constexpr std::uint32_t kWordWidth = 2;

// The stream is the caller's choice: help that was asked for goes to stdout, while a bad command
// line gets the same text on stderr.
void PrintUsage(std::FILE* out)
{
    std::fputs("Usage: qx17-stamp --version XX.YY[...] DESCRIPTOR.xml RAW.bin OUTPUT.bin\n"
               "\n"
               "Stamps a raw firmware file into an image for the QX17 Updater:\n"
               "  - pads RAW.bin with 0xFF to the descriptor's bin size,\n"
               "  - writes the descriptor's vendor and product ID (big-endian) at each\n"
               "    section's vidAddr and pidAddr,\n"
               "  - writes the version bytes at each section's verAddr (verLen bytes\n"
               "    per section, taken in section order from --version),\n"
               "  - writes each section's checksum (sum of the section's bytes before\n"
               "    its last two, modulo 65536, big-endian) at its checksumAddr.\n"
               "\n"
               "Options:\n"
               "  --version V  version bytes as two hexadecimal digits per byte joined by\n"
               "               dots, as the updater shows them (for example 01.26); the\n"
               "               number of bytes must equal the sections' verLen in total\n"
               "  --help       show this text and exit\n"
               "\n"
               "The raw file must end before the first field the descriptor places in\n"
               "the image; a larger file is refused and nothing is written.\n"
               "Exit status: 0 written, 1 refused (reason on stderr), 2 bad usage.\n",
               out);
}

// Only prints the reason; it doesn't end the program, so each caller returns its own exit code
// right after.
void Refuse(const std::string& message)
{
    std::fprintf(stderr, "qx17-stamp: %s\n", message.c_str());
}

// The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer can't cut
// it. The cast makes the argument match %llX whatever type std::uint64_t stands for.
std::string Hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// An empty file gives an empty vector, which is a success; nullopt is kept for failure, so callers
// test the optional and not the size.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration. Stream buffer iterators take the bytes unformatted, so values that look like
    // whitespace are kept.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// "01.26" -> {0x01, 0x26}. Exactly two hexadecimal digits per byte, so that the
// text reads the same as the version the updater prints for the image.
std::optional<std::vector<std::uint8_t>> ParseVersion(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    // An empty text is a valid version of no bytes, which is what a descriptor needs whose
    // sections all have no version bytes.
    if (text.empty()) {
        return bytes;
    }
    std::size_t pos = 0;
    for (;;) {
        // Each turn needs two characters at pos, so both a lone digit and a trailing dot end here:
        // "01.2" and "01." come back with pos 3, and 5 is beyond either length.
        if (pos + 2 > text.size()) {
            return std::nullopt;
        }
        std::uint8_t value = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const char c = text[pos + i];
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            // The first digit moves up four bits when the second arrives: "26" gives 2, then 2 *
            // 16 + 6 = 38, which is 0x26. Two digits reach 255 at most, so the cast loses nothing.
            value = static_cast<std::uint8_t>(value * 16 + digit);
        }
        bytes.push_back(value);
        pos += 2;
        // The text may end only here, straight after a whole byte; anything else at this place
        // must be a dot with another byte behind it.
        if (pos == text.size()) {
            return bytes;
        }
        if (text[pos] != '.') {
            return std::nullopt;
        }
        ++pos;
    }
}

// Log lines of the core are wide text; stderr takes UTF-8.
std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    for (const wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9. The longer forms below add one
            // continuation byte of 6 bits each, so U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Has no bounds check: offset + 1 must lie inside the image, which main's range check ensures for
// every field. Bits above the low 16 are dropped, so main refuses larger IDs and masks the
// checksum first. 0x1209 is stored as 12 09.
void PutBigEndian16(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t value)
{
    image[offset] = static_cast<std::uint8_t>(value >> 8);
    image[offset + 1] = static_cast<std::uint8_t>(value);
}

// A range from begin up to, but not including, begin + width. Both are 64 bits wide, so that
// adding a 32-bit offset and a 32-bit length can't wrap and slip past the check against the image
// size. The name appears in messages and also tells whole sections from the fields inside them.
struct Field {
    const char* name;
    std::uint64_t begin;
    std::uint64_t width;
};

} // namespace

// All checks run on data in memory, and the output is opened only after the stamped image has
// passed, so a refusal up to then leaves an existing output file as it was. The order matters: the
// descriptor's ranges are proved before the raw file is measured against them, and both before any
// byte is stamped.
int main(int argc, char** argv)
{
    // Optional, so that a missing --version can be told from an empty one, which is allowed.
    std::optional<std::string> versionText;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            if (i + 1 >= argc) {
                Refuse("--version needs a value such as 01.26");
                return kExitUsage;
            }
            // The next argument is taken as the value even if it starts with a dash. If the option
            // is repeated, the last one counts.
            versionText = argv[++i];
        } else if (arg.starts_with("--version=")) {
            versionText = std::string(arg.substr(std::string_view("--version=").size()));
        } else if (arg.starts_with("-") && arg.size() > 1) {
            Refuse("unknown option " + std::string(arg));
            PrintUsage(stderr);
            return kExitUsage;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 3 || !versionText) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string& descriptorPath = positional[0];
    const std::string& rawPath = positional[1];
    const std::string& outputPath = positional[2];

    // Parsed before any file is opened, so a malformed version is reported as bad usage whatever
    // state the files are in.
    const auto version = ParseVersion(*versionText);
    if (!version) {
        Refuse("version '" + *versionText + "' is not hexadecimal byte pairs joined by dots (for example 01.26)");
        return kExitUsage;
    }

    const auto xml = ReadFile(descriptorPath);
    if (!xml) {
        Refuse("can't read descriptor " + descriptorPath);
        return kExitRefused;
    }
    // The descriptor goes through the updater's own loader, so the stamp reads
    // it exactly as the updater will.
    constexpr DeviceVariant variant = 0;
    CResourceStore store;
    // The file's bytes are stored under the descriptor ID of entry 0, matching the variant 0 that
    // LoadDescriptor is asked for below; the two must change together.
    store.Add(kResourceTypeXml, kVariantResourceIds[0].descriptor, *xml);
    CDescriptorTable table;
    std::vector<std::wstring> loaderLines;
    // The loader reports through the callback; its lines are collected and only the last one is
    // shown as the reason.
    if (!LoadDescriptor(store, variant, table, [&](const std::wstring& line) { loaderLines.push_back(line); })) {
        Refuse("descriptor " + descriptorPath + " can't be loaded: " +
               (loaderLines.empty() ? std::string("no reason given") : ToUtf8(loaderLines.back())));
        return kExitRefused;
    }
    const std::uint64_t binSize = table.m_nBinSize[variant];
    const auto& sections = table.m_sections[variant];

    // The buffer used for the final check takes its length as a signed 32-bit number, so a larger
    // image could not be passed to it.
    if (binSize == 0 || binSize > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        Refuse("the descriptor's bin size " + Hex(binSize) + " is not a size the updater can hold");
        return kExitRefused;
    }
    // The fields hold two bytes, and writing a larger ID would silently drop its upper bits.
    if (table.m_nVid[variant] > 0xFFFF || table.m_nPid[variant] > 0xFFFF) {
        Refuse("the descriptor's vid " + Hex(table.m_nVid[variant]) + " or pid " + Hex(table.m_nPid[variant]) +
               " does not fit in 16 bits");
        return kExitRefused;
    }

    // Every field the updater reads, with the range it occupies; all must lie in
    // the image, and the raw file must end before the first of them.
    std::vector<Field> fields;
    std::uint64_t totalVerLen = 0;
    for (const BinSection& s : sections) {
        fields.push_back({"section", s.binStartAddr, s.size});
        fields.push_back({"vidAddr", s.vidAddr, kWordWidth});
        fields.push_back({"pidAddr", s.pidAddr, kWordWidth});
        // A length of zero or less adds no field and no bytes; a negative one would turn into a
        // huge width in the cast. The loop that writes the version skips such sections too.
        if (s.verLen > 0) {
            fields.push_back({"verAddr", s.verAddr, static_cast<std::uint64_t>(s.verLen)});
            totalVerLen += static_cast<std::uint64_t>(s.verLen);
        }
        fields.push_back({"checksumAddr", s.checksumAddr, kWordWidth});
    }
    for (const Field& f : fields) {
        // A range may end exactly at the image's end: in an image of 0x10000 bytes a checksum at
        // 0xFFFE ends at 0x10000 and is accepted.
        if (f.begin + f.width > binSize) {
            Refuse(std::string("the descriptor's ") + f.name + " range " + Hex(f.begin) + ".." +
                   Hex(f.begin + f.width) + " lies outside the image of " + Hex(binSize) + " bytes");
            return kExitRefused;
        }
    }
    // This equality is what lets the stamping loop take version bytes one after another without
    // checking for the end.
    if (version->size() != totalVerLen) {
        Refuse("--version gives " + std::to_string(version->size()) + " bytes, the descriptor's sections hold " +
               std::to_string(totalVerLen));
        return kExitUsage;
    }

    const auto raw = ReadFile(rawPath);
    if (!raw) {
        Refuse("can't read raw firmware " + rawPath);
        return kExitRefused;
    }
    // Starts at the image size, so that a descriptor without sections would let the raw file fill
    // the whole image.
    std::uint64_t firstField = binSize;
    const char* firstFieldName = "end of the image";
    for (const Field& f : fields) {
        // Sections are left out because the firmware itself lies in them; counting a section that
        // starts at 0 would leave the raw file no room at all.
        if (std::string_view(f.name) != "section" && f.begin < firstField) {
            firstField = f.begin;
            firstFieldName = f.name;
        }
    }
    // The first field's offset is also the largest size allowed: with a field at 0x7FF0, a raw
    // file of 0x7FF0 bytes fills 0 to 0x7FEF and just fits.
    if (raw->size() > firstField) {
        Refuse("raw firmware " + rawPath + " is " + Hex(raw->size()) + " bytes; it must end before the " +
               firstFieldName + " field at " + Hex(firstField) + ", so at most " + Hex(firstField) +
               " bytes fit; nothing written");
        return kExitRefused;
    }

    // Filled before the raw file is copied in, so the gap behind it already holds the erased value
    // and is counted in the checksums.
    std::vector<std::uint8_t> image(static_cast<std::size_t>(binSize), kErasedByte);
    std::copy(raw->begin(), raw->end(), image.begin());
    // Runs on across the sections and isn't reset: with two sections of one version byte each,
    // 01.26 puts 01 in the first and 26 in the second.
    std::size_t versionPos = 0;
    for (const BinSection& s : sections) {
        PutBigEndian16(image, s.vidAddr, table.m_nVid[variant]);
        PutBigEndian16(image, s.pidAddr, table.m_nPid[variant]);
        for (std::int32_t i = 0; i < s.verLen; ++i) {
            image[s.verAddr + static_cast<std::uint32_t>(i)] = (*version)[versionPos++];
        }
    }
    // Checksums last, once every other field is in place; they are written in
    // section order, so a later section may cover an earlier one's checksum.
    for (const BinSection& s : sections) {
        std::uint32_t sum = 0;
        // The size test stops the unsigned subtraction from wrapping for a section of 0 or 1
        // bytes; such a section gets the sum 0. For a size of 6 holding 01 02 03 04 in front, the
        // sum is 10, stored as 00 0A.
        for (std::uint32_t i = 0; s.size > kWordWidth && i < s.size - kWordWidth; ++i) {
            sum += image[s.binStartAddr + i];
        }
        // Only the low 16 bits count. Even a sum that wrapped at 32 bits would give the same
        // result, as 65536 divides 2^32.
        PutBigEndian16(image, s.checksumAddr, sum & 0xFFFF);
    }

    // Check the result the way the updater will before anything is written; this
    // catches layouts whose fields cover one another (a checksum inside a later
    // section's range, for example).
    const CBinBuffer stamped(image.data(), static_cast<std::int32_t>(image.size()));
    std::vector<std::wstring> verifyLines;
    if (!VerifyBinImage(stamped, table, variant, false, [&](const std::wstring& line) { verifyLines.push_back(line); })) {
        Refuse("the stamped image does not pass the updater's check (" +
               (verifyLines.empty() ? std::string("no reason given") : ToUtf8(verifyLines.back())) +
               "); nothing written");
        return kExitRefused;
    }

    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closed before the test, because the last buffered bytes are written on closing and a full
    // disk may show only then.
    out.close();
    if (!out) {
        Refuse("can't write " + outputPath);
        return kExitRefused;
    }
    return kExitOk;
}
