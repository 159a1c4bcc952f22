// Where a trace's lines go, in order, from every thread that makes a transfer:
// a file (the console program's --trace FILE), or memory, from which a window's
// "Save log..." writes it beside the log. The clock of the trace starts with
// the writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_format.h"

namespace qx17 {

// A window kept open for a shift keeps about this much of its trace: some
// fourteen whole updates (a trace_format.h update is about 2.3 MB).
inline constexpr std::size_t kKeptTraceBytes = 32 * 1024 * 1024;
// The pieces a trace in memory is kept in.
inline constexpr std::size_t kKeptPieceBytes = 1024 * 1024;

class CTraceWriter {
public:
    using Clock = std::chrono::steady_clock;

    // Writes to `path`, created or emptied (trace_file.h); null, with the
    // reason in `error`, when it can't be.
    static std::shared_ptr<CTraceWriter> ToFile(const std::filesystem::path& path, std::string& error);
    // Keeps the lines in memory. Once they hold more than `keepBytes`, the
    // next connection starts the trace again after its header: what is kept
    // is always a trace that can be replayed, from a Connect on.
    static std::shared_ptr<CTraceWriter> InMemory(std::size_t keepBytes = kKeptTraceBytes);

    ~CTraceWriter();
    CTraceWriter(const CTraceWriter&) = delete;
    CTraceWriter& operator=(const CTraceWriter&) = delete;

    // The first line; call it once, before any other.
    void Header(const TraceHeader& header);
    // The line that names the controller of a connection, before its first
    // transfer.
    void Controller(const TraceController& controller);
    // One transfer's whole line (AppendTraceTransferLine's).
    void Transfer(std::string_view line);

    // Microseconds from the writer's start to `when`.
    std::uint64_t MicrosecondsAt(Clock::time_point when) const;

    // What is kept in memory; empty for a file.
    std::string Text() const;
    // Why the file stopped taking lines (a full disk); empty while it takes
    // them. Lines after the first that failed are dropped, so that the trace
    // never has a hole in its middle.
    std::string Problem() const;

private:
    CTraceWriter(std::unique_ptr<CTraceFile> file, std::size_t keepBytes);
    void AppendLocked(std::string_view line);

    const Clock::time_point m_began = Clock::now();
    mutable std::mutex m_mutex;
    std::unique_ptr<CTraceFile> m_file; // null: in memory
    std::string m_header;                // in memory: the header, kept apart
    std::vector<std::string> m_kept;     // and the lines after it, in pieces
    std::size_t m_nKeptBytes = 0;
    const std::size_t m_nKeepBytes;
    std::string m_problem;
};

} // namespace qx17
