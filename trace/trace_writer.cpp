#include "trace/trace_writer.h"

namespace qx17 {

std::shared_ptr<CTraceWriter> CTraceWriter::ToFile(const std::filesystem::path& path, std::string& error)
{
    std::unique_ptr<CTraceFile> file = CTraceFile::Create(path, error);
    if (!file)
        return nullptr;
    return std::shared_ptr<CTraceWriter>(new CTraceWriter(std::move(file), 0));
}

std::shared_ptr<CTraceWriter> CTraceWriter::InMemory(std::size_t keepBytes)
{
    return std::shared_ptr<CTraceWriter>(new CTraceWriter(nullptr, keepBytes));
}

CTraceWriter::CTraceWriter(std::unique_ptr<CTraceFile> file, std::size_t keepBytes)
    : m_file(std::move(file)), m_nKeepBytes(keepBytes)
{
}

CTraceWriter::~CTraceWriter() = default;

void CTraceWriter::AppendLocked(std::string_view line)
{
    if (!m_file) {
        m_kept.append(line);
        return;
    }
    if (!m_problem.empty())
        return;
    std::string error;
    if (!m_file->Append(line, error))
        m_problem = error.empty() ? "the file could not be written" : error;
}

void CTraceWriter::Header(const TraceHeader& header)
{
    const std::string line = TraceHeaderLine(header);
    const std::lock_guard lock(m_mutex);
    AppendLocked(line);
    m_nHeaderBytes = m_kept.size();
}

void CTraceWriter::Controller(const TraceController& controller)
{
    const std::string line = TraceControllerLine(controller);
    const std::lock_guard lock(m_mutex);
    // A connection is where a replay can begin, so this is where the oldest
    // of a trace kept in memory goes.
    if (!m_file && m_kept.size() > m_nKeepBytes)
        m_kept.erase(m_nHeaderBytes);
    AppendLocked(line);
}

void CTraceWriter::Transfer(std::string_view line)
{
    const std::lock_guard lock(m_mutex);
    AppendLocked(line);
}

std::uint64_t CTraceWriter::MicrosecondsAt(Clock::time_point when) const
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(when - m_began).count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

std::string CTraceWriter::Text() const
{
    const std::lock_guard lock(m_mutex);
    return m_kept;
}

std::string CTraceWriter::Problem() const
{
    const std::lock_guard lock(m_mutex);
    return m_problem;
}

} // namespace qx17
