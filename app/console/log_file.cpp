#include "app/console/log_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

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

// Each line on its own and at once: a log is read after a crash too. The
// support log calls the sink under its lock, so lines never interleave.
CLogFile::CLogFile(std::ofstream file)
    : CSupportLog([this](const std::string& line) {
        m_file << line << '\n';
        m_file.flush();
    })
    , m_file(std::move(file))
{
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
