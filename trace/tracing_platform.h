// CTracingPlatform: the one decorator of the HID platform that makes a trace
// (trace_format.h). Every write and read through a connection it opened goes
// to the trace with when it began, how long it took, its bytes, how it ended
// and the phase the decorator was last told; a connection's controller (its
// IDs, serial number and port) is named before its first transfer. Everything
// else passes through to the platform beneath, unchanged, and what passes
// through is not changed either: the session above does not know it is traced.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hid/hid_platform.h"
#include "trace/trace_writer.h"

namespace qx17 {

class CTracingPlatform final : public IHidPlatform {
public:
    CTracingPlatform(std::shared_ptr<IHidPlatform> base, std::shared_ptr<CTraceWriter> writer);
    ~CTracingPlatform() override;
    CTracingPlatform(const CTracingPlatform&) = delete;
    CTracingPlatform& operator=(const CTracingPlatform&) = delete;

    // The same platform and trace for one unit of several that run side by
    // side, each on a session of its own: its lines carry `unit`, and it has
    // a phase of its own.
    std::shared_ptr<CTracingPlatform> ForUnit(unsigned unit) const;
    // The unit of the connections opened from now on, for units that come one
    // after another on one session (a station); none: the lines carry none.
    void SetUnit(std::optional<unsigned> unit);
    // The session's step that the transfers from now on belong to
    // (session/phase_words.h's PhaseWord). Safe from any thread.
    void SetPhase(std::string_view phase);

    const std::shared_ptr<CTraceWriter>& Writer() const;

    // Remembers each interface's serial number and port, for the controller
    // line of a connection opened to it.
    std::optional<CHidEnumeration> Enumerate(std::string& error) override;
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override;
    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override;
    HidAccessAdvice AccessAdvice() const override;
    bool NamesIgnoreCase() const override;

    // What a view shares with the others, and what is its own; connections
    // keep both, so they may outlive the view that opened them.
    struct Shared;
    struct Scope;

private:
    CTracingPlatform(std::shared_ptr<Shared> shared, std::optional<unsigned> unit);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Scope> m_scope;
};

} // namespace qx17
