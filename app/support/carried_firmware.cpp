/*
 * Reads each variant's descriptor and image from the embedded resources, checks the image, and
 * turns the result into version text. A failed step doesn't stop the loop: it leaves its flag
 * false and its log line in `problem`, and the next variant is still tried. The descriptor table
 * is shared by the variants and must be filled before an image is checked against it.
 */
#include "app/support/carried_firmware.h"

#include <span>

#include "app/support/image_digest.h"
#include "descriptor/string_util.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"

namespace qx17 {

CarriedFirmwareSet ReadCarriedFirmware()
{
    CarriedFirmwareSet carried;
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        CarriedVariant& info = carried.variants.at(static_cast<std::size_t>(variant));
        std::wstring last;
        const LogSink keepLast = [&last](const std::wstring& line) { last = line; };
        info.descriptorRead = LoadDescriptor(CResourceStore::Embedded(), variant, carried.table, keepLast);
        CBinBuffer image;
        // Without its descriptor the image isn't tried, so `last` still holds the descriptor
        // loader's line.
        if (info.descriptorRead)
            info.imageRead = LoadBinImage(CResourceStore::Embedded(), variant, image, keepLast);
        if (info.imageRead) {
            // The check logs "Verify bin file" first; only a failure's line matters here.
            std::wstring failure;
            info.imageVerified =
                VerifyBinImage(image, carried.table, variant, false, [&failure](const std::wstring& line) {
                    // rfind with position 0 matches only at the start of the line, so "Error"
                    // further along doesn't count.
                    if (line.rfind(L"Error", 0) == 0)
                        failure = line;
                });
            // Replaces whatever the loaders logged, so an image that passes without an error line
            // leaves `problem` empty.
            last = failure;
            // Size and digest describe the image even when its check failed; version and checksums
            // wait for a pass.
            info.size = static_cast<std::uint64_t>(image.Size());
            info.sha256 =
                Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
            if (info.imageVerified) {
                info.version = WideToUtf8(BinImageVersionText(image, carried.table, variant));
                info.checksums = BinImageChecksums(image, carried.table, variant);
            }
        }
        info.problem = WideToUtf8(last);
    }
    return carried;
}

std::string ProgramVersionText(std::string_view program, const CarriedFirmwareSet& carried)
{
    std::string text = std::string(program) + " " + QX17_VERSION_TEXT + "\n";
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        const CarriedVariant& info = carried.variants.at(static_cast<std::size_t>(variant));
        text += "Firmware for variant " + std::to_string(variant) + ": " +
                (info.imageVerified ? info.version
                                    : "none that can be used (" + (info.problem.empty() ? "not read" : info.problem) +
                                          ")") +
                "\n";
    }
    const std::string& descriptors = carried.table.m_strConfigVersion;
    text += "Descriptors: " + (descriptors.empty() ? std::string("not read") : descriptors) +
            " (the version in the window's title, \"QX17 Updater V" + descriptors + "\")\n";
    return text;
}

} // namespace qx17
