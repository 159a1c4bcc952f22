/*
 * Turns what happens in a session into stamped lines of text. Outside text goes through Line,
 * which escapes it, while ShownLine takes text already escaped; both end in Stamped, which adds
 * the time and the tag and either passes the line to the sink or keeps it. Text and SaveTo read
 * the kept lines alone, so they give nothing when a sink is set.
 */
#include "app/support/support_log.h"

#include "session/failure_texts.h"
#include "app/support/host_name.h"
#include "app/support/run_stamp.h"
#include "app/support/shown_text.h"
#include "app/support/support_trace.h"
#include "descriptor/string_util.h"
#include "image/bin_image.h"

namespace qx17 {

void CSupportLog::Line(std::string_view text)
{
    // Text from the controller and the system is kept readable and harmless
    // wherever the log is pasted: a terminal, a ticket, an editor.
    Stamped(ShownSafely(text));
}

void CSupportLog::ShownLine(std::string_view text)
{
    Stamped(std::string(text));
}

void CSupportLog::Stamped(std::string shown)
{
    std::string line = UtcNow() + "  " + m_strTag + shown;
    // The lock is held while the sink runs, so lines from several threads reach it one at a time.
    // The sink must not log to this same object, since the mutex is not recursive.
    const std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink(line);
    else
        m_lines.push_back(std::move(line));
}

void CSupportLog::Header(std::string_view program)
{
    Line(std::string(program) + " " QX17_VERSION_TEXT ", run " + RunId() + " on " + HostName() + " (" + PlatformName() +
         ")");
}

void CSupportLog::Firmware(const CUpdateSession& session)
{
    std::string firmware;
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        const std::wstring version = BinImageVersionText(session.Image(variant), session.Descriptors(), variant);
        // An image whose version text is empty is still listed, as in "variant 0 1.02, variant 1
        // unknown".
        firmware += (firmware.empty() ? "" : ", ") + std::string("variant ") + std::to_string(variant) + " " +
                    (version.empty() ? "unknown" : WideToUtf8(version));
    }
    Line("firmware carried: " + firmware);
}

void CSupportLog::OnLog(const std::wstring& line)
{
    Line(WideToUtf8(line));
}

void CSupportLog::OnBox(const std::wstring& text)
{
    // A line feed inside the box's text comes out as \x0A, so one box stays one log line.
    Line("[box] " + WideToUtf8(text));
}

void CSupportLog::OnConnectEnded(const ConnectResult& result)
{
    if (result.outcome == ConnectOutcome::Connected)
        Line("[connected] variant " + std::to_string(result.variant) + ", " + result.node + ", version " +
             WideToUtf8(result.version));
}

void CSupportLog::ConnectOutcome(const ConnectResult& result)
{
    // OnConnectEnded writes the line for a success, so only failures are left to tell here.
    if (result.outcome == qx17::ConnectOutcome::Connected || result.outcome == qx17::ConnectOutcome::None)
        return;
    Line("[outcome] not connected");
    Line("[failure] " + FailureLine(ConnectFailure(result)));
}

void CSupportLog::UpdateOutcome(const UpdateResult& result)
{
    switch (result.outcome) {
    case qx17::UpdateOutcome::Completed:
        Line("[outcome] completed, version " + WideToUtf8(result.newVersion));
        break;
    case qx17::UpdateOutcome::NotStarted:
        Line("[outcome] not started");
        break;
    case qx17::UpdateOutcome::Failed:
        Line("[outcome] failed");
        // Without a cause there is nothing to explain, and the outcome line stands alone.
        if (result.cause != FailureCause::None)
            Line("[failure] " + FailureLine(UpdateFailure(result)));
        break;
    case qx17::UpdateOutcome::None:
    case qx17::UpdateOutcome::Running:
        break;
    }
}

std::string CSupportLog::Text() const
{
    const std::lock_guard lock(m_mutex);
    std::string text;
    for (const std::string& line : m_lines)
        text.append(line).push_back('\n');
    return text;
}

bool CSupportLog::SaveTo(const std::filesystem::path& path, std::string& error) const
{
    // Text() releases the lock before the file is opened, so a slow disk does not hold up logging.
    return SaveText(path, Text(), error);
}

} // namespace qx17
