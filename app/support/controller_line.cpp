/*
 * Compares the carried firmware version with the controller's and builds the line that names the
 * controller. Both texts are parsed into bytes first, and text that doesn't parse gives Unknown,
 * which adds no verdict to the line.
 */
#include "app/support/controller_line.h"

#include <charconv>
#include <optional>
#include <vector>

#include "app/support/shown_text.h"


namespace qx17 {

namespace {

// The bytes of "01.26", or nullopt for text of another form.
std::optional<std::vector<unsigned>> VersionBytes(std::string_view text)
{
    std::vector<unsigned> bytes;
    while (true) {
        // Without a further dot this is npos, and substr then takes all that remains: the last
        // part.
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        // from_chars alone would accept "1" or stop early in "2g", so the length and the end are
        // checked too. "01.26" gives {0x01, 0x26}; an empty text or a trailing dot leaves an empty
        // part and fails.
        if (part.size() != 2 || error != std::errc{} || end != part.data() + part.size())
            return std::nullopt;
        bytes.push_back(value);
        if (dot == std::string_view::npos)
            return bytes;
        text.remove_prefix(dot + 1);
    }
}

// A device's own words, escaped so that none can pass for another or for
// the line's own text, in whichever window or stream shows the line.
std::string KnownOr(const std::string& text)
{
    return text.empty() ? "unknown" : ShownSafely(text);
}

} // namespace

CarriedFirmware CompareFirmware(std::string_view carried, std::string_view current)
{
    const auto ours = VersionBytes(carried);
    const auto theirs = VersionBytes(current);
    // Different lengths are refused because the vector comparison would rank "01" below "01.00".
    if (!ours || !theirs || ours->size() != theirs->size())
        return CarriedFirmware::Unknown;
    if (*ours == *theirs)
        return CarriedFirmware::Same;
    // The first differing byte decides: "02.00" is newer than "01.26".
    return *ours > *theirs ? CarriedFirmware::Newer : CarriedFirmware::Older;
}

std::string_view CarriedWord(CarriedFirmware carried)
{
    switch (carried) {
    case CarriedFirmware::Newer:
        return "newer";
    case CarriedFirmware::Same:
        return "same";
    case CarriedFirmware::Older:
        return "older";
    case CarriedFirmware::Unknown:
        break;
    }
    return {};
}

std::string ControllerLine(const ControllerNames& names, std::string_view version, std::string_view carried)
{
    std::string line = "Controller: serial " + KnownOr(names.serial) + ", port " + KnownOr(names.port) + ", device " +
                       KnownOr(names.node) + ", version " + ShownSafely(version);
    if (!carried.empty()) {
        line += " (this updater carries " + std::string(carried);
        // For Unknown the bracket holds the carried version alone, with no word after it.
        const CarriedFirmware compared = CompareFirmware(carried, version);
        if (compared == CarriedFirmware::Same)
            line += ": the same";
        else if (compared != CarriedFirmware::Unknown)
            line += ": " + std::string(CarriedWord(compared));
        line += ")";
    }
    return line;
}

} // namespace qx17
