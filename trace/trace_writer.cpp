/*
 * Collects finished trace lines under one mutex and sends them to a file, or to pieces of memory
 * when m_file is null. Lines are formatted before the lock is taken, so threads wait only for the
 * append itself. Header has to come first, because in a file the lines stand in the order of the
 * calls.
 */
#include "trace/trace_writer.h"

#include <algorithm>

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
        // Pieces that never move: a trace that grows to megabytes is not
        // copied over again each time it outgrows its memory.
        if (m_kept.empty() || m_kept.back().size() + line.size() > m_kept.back().capacity()) {
            m_kept.emplace_back();
            // A line longer than a piece gets a piece of its own size, so the append below never
            // reallocates.
            m_kept.back().reserve(std::max(kKeptPieceBytes, line.size()));
        }
        m_kept.back().append(line);
        m_nKeptBytes += line.size();
        return;
    }
    if (!m_problem.empty())
        return;
    std::string error;
    // A non-empty m_problem is also the flag that stops later appends, so a failure without a
    // reason still needs a text.
    if (!m_file->Append(line, error))
        m_problem = error.empty() ? "the file could not be written" : error;
}

void CTraceWriter::Header(const TraceHeader& header)
{
    std::string line = TraceHeaderLine(header);
    const std::lock_guard lock(m_mutex);
    if (m_file)
        AppendLocked(line);
    else
        m_header = std::move(line);
}

void CTraceWriter::Controller(const TraceController& controller)
{
    const std::string line = TraceControllerLine(controller);
    const std::lock_guard lock(m_mutex);
    // A connection is where a replay can begin, so this is where the oldest
    // of a trace kept in memory goes.
    if (!m_file && m_nKeptBytes > m_nKeepBytes) {
        // The header survives this because it is held in m_header. With a limit of 100 bytes and
        // 120 kept, the next controller line starts afresh; at exactly 100 nothing goes.
        m_kept.clear();
        m_nKeptBytes = 0;
    }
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
    // A time before the writer's start gives 0 instead of wrapping to a huge unsigned number.
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

std::string CTraceWriter::Text() const
{
    const std::lock_guard lock(m_mutex);
    std::string text = m_header;
    text.reserve(m_header.size() + m_nKeptBytes);
    for (const std::string& piece : m_kept)
        text += piece;
    return text;
}

std::string CTraceWriter::Problem() const
{
    const std::lock_guard lock(m_mutex);
    return m_problem;
}

} // namespace qx17
