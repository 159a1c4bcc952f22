/*
 * Builds the header that identifies a trace, passes the session's steps on to it, and writes whole
 * text files. The header loads the embedded descriptors and images itself, so it needs no session.
 */
#include "app/support/support_trace.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>

#include "app/support/host_name.h"
#include "app/support/image_digest.h"
#include "app/support/run_stamp.h"
#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"
#include "session/phase_words.h"

namespace qx17 {

TraceHeader TraceHeaderNow(std::string_view program)
{
    TraceHeader header{std::string(program), QX17_VERSION_TEXT, RunId(), HostName(), PlatformName(), UtcNow(), {}};
    CDescriptorTable table;
    const LogSink ignore = [](const std::wstring&) {};
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        TraceFirmware firmware{variant, {}, {}};
        CBinBuffer image;
        // The descriptor comes first because the version is looked up through the table it fills.
        // If either load fails, the variant stays in the header with empty texts.
        if (LoadDescriptor(CResourceStore::Embedded(), variant, table, ignore) &&
            LoadBinImage(CResourceStore::Embedded(), variant, image, ignore)) {
            firmware.version = WideToUtf8(BinImageVersionText(image, table, variant));
            firmware.sha256 =
                Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
        }
        header.firmware.push_back(std::move(firmware));
    }
    return header;
}

void CTracePhases::OnPhase(SessionPhase phase)
{
    m_trace->SetPhase(PhaseWord(phase));
}

std::filesystem::path TracePathBeside(const std::filesystem::path& log)
{
    std::filesystem::path trace = log;
    // Only the last extension is replaced: "unit.1.txt" gives "unit.1.trace.jsonl".
    trace.replace_extension(".trace.jsonl");
    return trace;
}

bool SaveText(const std::filesystem::path& path, std::string_view text, std::string& error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes what is still buffered, so a late write error sets the stream's state
        // before the check below; the destructor would drop it silently.
        file.close();
    }
    if (!file) {
        // Read at once, before another call can change it; zero means no system reason is known.
        const int code = errno;
        error = code != 0 ? std::strerror(code) : "the file could not be written";
        return false;
    }
    return true;
}

} // namespace qx17
