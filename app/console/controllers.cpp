/*
 * Picks out of a platform's HID listing the interfaces whose IDs are a variant's, and turns a
 * match into a terminal line or a JSON object. The IDs come from a descriptor table, which
 * LoadControllerIds can fill from the embedded resources and which must be filled before
 * FindControllers compares against it. Paths, ports and serials pass through the shown-text
 * helpers on their way out.
 */
#include "app/console/controllers.h"

#include <cstdio>

#include "app/support/shown_text.h"
#include "descriptor/string_util.h"
#include "hid/selected_platform.h"
#include "resources/resource_store.h"

namespace qx17 {

std::string Hex4(std::uint32_t value)
{
    char text[16];
    // The mask keeps the low 16 bits, so the result has exactly four digits: 0x12345 gives "2345"
    // and 0x5 gives "0005".
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFFU));
    return text;
}

std::vector<FoundController> FindControllers(const std::vector<HidInterfaceInfo>& interfaces,
                                             const CDescriptorTable& descriptors)
{
    std::vector<FoundController> found;
    for (const HidInterfaceInfo& interface : interfaces) {
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            const auto index = static_cast<std::size_t>(variant);
            // An interface without attributes is passed over; testing for them first is what makes
            // the dereferences valid.
            if (interface.attributes && interface.attributes->vendorId == descriptors.m_nVid[index]
                && interface.attributes->productId == descriptors.m_nPid[index]) {
                found.push_back({variant, interface});
                break;
            }
        }
    }
    return found;
}

namespace {

// A controller is found by the IDs its listing gave, so it always has them.
HidAttributes IdsOf(const FoundController& controller)
{
    return controller.interface.attributes.value_or(HidAttributes{});
}

} // namespace

std::string DescribeController(const FoundController& controller)
{
    const HidAttributes ids = IdsOf(controller);
    std::string line = "variant " + std::to_string(controller.variant) + "  " + Hex4(ids.vendorId) + ":" +
                       Hex4(ids.productId) + "  " + ShownSafely(controller.interface.path);
    if (!controller.interface.portPath.empty())
        line += "  port " + ShownSafely(controller.interface.portPath);
    if (!controller.interface.serialNumber.empty())
        line += "  serial " + ShownSafely(controller.interface.serialNumber);
    return line;
}

JsonObject ControllerJson(const FoundController& controller)
{
    const HidAttributes ids = IdsOf(controller);
    // Unlike the terminal line, the object keeps its port and serial keys when those values are
    // empty.
    return {{"variant", controller.variant},
            {"vendorId", Hex4(ids.vendorId)},
            {"productId", Hex4(ids.productId)},
            {"node", ShownSafely(controller.interface.path)},
            {"port", ShownOrNull(controller.interface.portPath)},
            {"serial", ShownOrNull(controller.interface.serialNumber)}};
}

std::string ShownSelection(const std::string& selection)
{
    return ShownSafely(ReadShownText(selection));
}

bool LoadControllerIds(CDescriptorTable& table, std::string& error)
{
    std::wstring last;
    // LoadDescriptor gives its reasons as log lines; each overwrites the one before, so on failure
    // the last line becomes the reason in `error`.
    const LogSink keepLast = [&last](const std::wstring& line) { last = line; };
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        if (!LoadDescriptor(CResourceStore::Embedded(), variant, table, keepLast)) {
            error = "can't read the descriptor of variant " + std::to_string(variant) + ": " + WideToUtf8(last);
            return false;
        }
    }
    return true;
}

} // namespace qx17
