#include "app/console/log_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/console/host_name.h"
#include "app/console/shown_text.h"
#include "descriptor/string_util.h"

namespace qx17 {

std::unique_ptr<CLogFile> CLogFile::Open(const std::string& path, std::string& error)
{
    std::ofstream file(std::filesystem::u8path(path), std::ios::app | std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CLogFile>(new CLogFile(std::move(file)));
}

void CLogFile::Line(const std::string& text)
{
    const std::lock_guard lock(m_mutex);
    // Each line on its own and at once: a log is read after a crash too.
    m_file << UtcNow() << "  " << ShownSafely(text) << '\n';
    m_file.flush();
}

void CLogFile::Header()
{
    Line("qx17-updater-cli " QX17_VERSION_TEXT ", run " + RunId() + " on " + HostName() + " (" + PlatformName() + ")");
}

void CLogFile::Firmware(const std::string& firmware)
{
    Line("firmware carried: " + firmware);
}

void CLogFile::OnLog(const std::wstring& line)
{
    Line(WideToUtf8(line));
}

void CLogFile::OnBox(const std::wstring& text)
{
    Line("[box] " + WideToUtf8(text));
}

void CLogFile::OnConnectEnded(const ConnectResult& result)
{
    if (result.outcome == ConnectOutcome::Connected)
        Line("[connected] variant " + std::to_string(result.variant) + ", " + result.node + ", version " +
             WideToUtf8(result.version));
}

void CLogFile::Outcome(const RunOutcome& outcome)
{
    std::string text = "[outcome] " + outcome.status + " (exit " + std::to_string(outcome.exitStatus) + ")";
    if (!outcome.node.empty())
        text += ", node " + outcome.node;
    if (!outcome.port.empty())
        text += ", port " + outcome.port;
    if (!outcome.serial.empty())
        text += ", serial " + outcome.serial;
    if (!outcome.oldVersion.empty())
        text += ", version " + outcome.oldVersion + (outcome.newVersion.empty() ? "" : " -> " + outcome.newVersion);
    Line(text);
    if (outcome.failure)
        Line("[failure] " + FailureLine(*outcome.failure));
}

} // namespace qx17
