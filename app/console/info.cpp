/*
 * Reads the carried firmware once and describes it in two forms, a JSON object and a plain text,
 * which are handed to the report together. A variant that couldn't be read still has its entry in
 * both, with the problem beside or in place of its details. The verdict over the variants becomes
 * the run's status, which is reported as the result and also gives the exit code.
 */
#include "app/console/info.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/console/controllers.h"
#include "app/console/json_lines.h"
#include "app/console/report.h"
#include "app/console/run_outcome.h"
#include "app/support/carried_firmware.h"
#include "protocol/report_frame.h"

namespace qx17 {

namespace {

// Unlike Hex4 this needs no mask, since the argument has only 16 bits; it writes the prefix and
// upper-case digits, so 0x1a2 gives "0x01A2".
std::string Hex4Upper(std::uint16_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

} // namespace

int RunInfo(CReport& report)
{
    const CarriedFirmwareSet carried = ReadCarriedFirmware();
    const CDescriptorTable& table = carried.table;
    const auto& variants = carried.variants;

    // One image that isn't verified is enough to turn the whole run's status into ImageNotGood;
    // both variants are still described in full below.
    const bool good = std::ranges::all_of(variants, [](const CarriedVariant& info) { return info.imageVerified; });
    JsonObject described;
    {
        JsonObject list = JsonObject::array();
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            const CarriedVariant& info = variants.at(static_cast<std::size_t>(variant));
            const auto index = static_cast<std::size_t>(variant);
            JsonObject checksums = JsonObject::array();
            for (const std::uint16_t checksum : info.checksums)
                checksums.push_back(Hex4Upper(checksum));
            // Each variant gets the same keys. The IDs, time-out and attempts are taken from the
            // table whatever descriptorRead says, so a reader has to look at that flag before
            // using them. An image that wasn't read has null for imageBytes, not a size of 0.
            list.push_back({{"variant", variant},
                            {"descriptorRead", info.descriptorRead},
                            {"vendorId", Hex4(table.m_nVid[index])},
                            {"productId", Hex4(table.m_nPid[index])},
                            {"reportBytes", kReportLength},
                            {"timeoutMs", table.m_nTimeout[index]},
                            {"attempts", table.m_nRetryCount[index]},
                            {"imageVersion", TextOrNull(info.version)},
                            {"imageBytes", info.imageRead ? JsonObject(info.size) : JsonObject()},
                            {"imageChecksums", checksums},
                            {"imageSha256", TextOrNull(info.sha256)},
                            {"imageVerified", info.imageVerified},
                            {"problem", TextOrNull(info.problem)}});
        }
        described = {{"program", QX17_VERSION_TEXT},
                     {"descriptorVersion", TextOrNull(table.m_strConfigVersion)},
                     {"variants", list}};
    }
    {
        std::string text = "qx17-updater-cli " + std::string(QX17_VERSION_TEXT) + ", descriptors version " +
                           (table.m_strConfigVersion.empty() ? "unknown" : table.m_strConfigVersion) + "\n";
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            const CarriedVariant& info = variants.at(static_cast<std::size_t>(variant));
            const auto index = static_cast<std::size_t>(variant);
            text += "Variant " + std::to_string(variant) + ": ";
            // The values that follow come from the descriptor, so without it the variant's line
            // ends with the problem and the loop goes on to the next variant.
            if (!info.descriptorRead) {
                text += "descriptor not read: " + info.problem + "\n";
                continue;
            }
            text += "vendor " + Hex4(table.m_nVid[index]) + ", product " + Hex4(table.m_nPid[index]) + ", reports of " +
                    std::to_string(kReportLength) + " bytes, time-out " + std::to_string(table.m_nTimeout[index]) +
                    " ms, " + std::to_string(table.m_nRetryCount[index]) + " attempts per exchange\n";
            if (!info.imageRead) {
                text += "  image not read: " + info.problem + "\n";
                continue;
            }
            text += "  image " + (info.version.empty() ? std::string("of unknown version") : "version " + info.version) +
                    ", " + std::to_string(info.size) + " bytes";
            for (const std::uint16_t checksum : info.checksums)
                text += ", checksum " + Hex4Upper(checksum);
            text += "\n  SHA-256 " + info.sha256 + "\n";
            text += info.imageVerified ? "  checks passed\n" : "  checks FAILED: " + info.problem + "\n";
        }
        // The JSON Lines form writes the object and ignores the text.
        report.Say("info", described, text);
    }
    // The reported result and the returned code come from this one status, so they can't disagree.
    const CRunStatus status = good ? CRunStatus::Kind::Info : CRunStatus::Kind::ImageNotGood;
    report.Result(RunEnded(status));
    return status.Exit();
}

} // namespace qx17
