// What a program adds to the trace of its transfers (trace/tracing_platform.h):
// the header that says which program, run, machine and firmware made it, the
// session's steps, which the decorator puts on every transfer without the
// session knowing of it, and where a window's "Save log..." puts the trace
// beside the log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "session/session_events.h"
#include "trace/trace_format.h"
#include "trace/tracing_platform.h"

namespace qx17 {

// `program` and this build's version, the run's ID, the machine, the system,
// the time, and the version and SHA-256 of each image the program carries
// (read from the embedded store; empty where one can't be read).
TraceHeader TraceHeaderNow(std::string_view program);

// Tells `trace` each step of the session it observes, as the step begins; the
// transfers from then on carry its name.
class CTracePhases final : public ISessionObserver {
public:
    explicit CTracePhases(std::shared_ptr<CTracingPlatform> trace) : m_trace(std::move(trace)) {}

    void OnLog(const std::wstring& /*line*/) override {}
    void OnBox(const std::wstring& /*text*/) override {}
    void OnPhase(SessionPhase phase) override;

private:
    std::shared_ptr<CTracingPlatform> m_trace;
};

// Where "Save log..." puts the trace of a log it saves to `log`: beside it,
// with ".trace.jsonl" in place of the log's extension
// ("qx17-updater-log.txt" gives "qx17-updater-log.trace.jsonl").
std::filesystem::path TracePathBeside(const std::filesystem::path& log);

// Writes `text` to `path`, replacing what was there; false with the system's
// reason in `error` when it could not be written whole (a full disk shows at
// the write or at the close).
bool SaveText(const std::filesystem::path& path, std::string_view text, std::string& error);

} // namespace qx17
