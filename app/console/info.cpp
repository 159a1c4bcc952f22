#include "app/console/info.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "app/console/controllers.h"
#include "app/support/image_digest.h"
#include "app/console/json_lines.h"
#include "app/console/report.h"
#include "app/console/run_outcome.h"
#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/report_frame.h"
#include "resources/resource_store.h"

namespace qx17 {

namespace {

struct VariantInfo {
    bool descriptorRead = false;
    bool imageRead = false;
    bool imageVerified = false;
    std::string problem; // the loader's or the check's last line
    std::string version;
    std::uint64_t size = 0;
    std::vector<std::uint16_t> checksums;
    std::string sha256;
};

std::string Hex4Upper(std::uint16_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

} // namespace

int RunInfo(CReport& report)
{
    CDescriptorTable table;
    VariantInfo variants[kVariantCount];
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        VariantInfo& info = variants[variant];
        std::wstring last;
        const LogSink keepLast = [&last](const std::wstring& line) { last = line; };
        info.descriptorRead = LoadDescriptor(CResourceStore::Embedded(), variant, table, keepLast);
        CBinBuffer image;
        if (info.descriptorRead)
            info.imageRead = LoadBinImage(CResourceStore::Embedded(), variant, image, keepLast);
        if (info.imageRead) {
            last.clear();
            // The check logs "Verify bin file" first; only a failure's line matters here.
            std::wstring failure;
            info.imageVerified = VerifyBinImage(image, table, variant, false, [&failure](const std::wstring& line) {
                if (line.rfind(L"Error", 0) == 0)
                    failure = line;
            });
            last = failure;
            info.size = static_cast<std::uint64_t>(image.Size());
            info.sha256 = Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
            if (info.imageVerified) {
                info.version = WideToUtf8(BinImageVersionText(image, table, variant));
                info.checksums = BinImageChecksums(image, table, variant);
            }
        }
        info.problem = WideToUtf8(last);
    }

    const bool good = std::ranges::all_of(variants, [](const VariantInfo& info) { return info.imageVerified; });
    JsonObject described;
    {
        JsonObject list = JsonObject::array();
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            const VariantInfo& info = variants[variant];
            const auto index = static_cast<std::size_t>(variant);
            JsonObject checksums = JsonObject::array();
            for (const std::uint16_t checksum : info.checksums)
                checksums.push_back(Hex4Upper(checksum));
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
            const VariantInfo& info = variants[variant];
            const auto index = static_cast<std::size_t>(variant);
            text += "Variant " + std::to_string(variant) + ": ";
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
        report.Say("info", described, text);
    }
    const CRunStatus status = good ? CRunStatus::Kind::Info : CRunStatus::Kind::ImageNotGood;
    report.Result(RunEnded(status));
    return status.Exit();
}

} // namespace qx17
