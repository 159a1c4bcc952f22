/*
 * Wraps a HID platform so that the transfers of its connections are timed and written to a trace.
 * Enumerate stores what it learns of each path, Open joins that with the current unit into a
 * controller record, and the connection it returns writes that record before its first transfer
 * line. Views made by ForUnit share the base platform, the writer and the known paths, but each
 * has its own unit and phase. A path opened without an earlier walk still works; its serial number
 * and port are then left empty.
 */
#include "trace/tracing_platform.h"

#include <map>
#include <utility>

namespace qx17 {

struct CTracingPlatform::Shared {
    std::shared_ptr<IHidPlatform> base;
    std::shared_ptr<CTraceWriter> writer;
    std::mutex mutex;
    // What the last walk said of each interface, by path.
    std::map<std::string, HidInterfaceInfo> known;
};

// One view's unit and phase, held jointly with the connections it opened. Open copies the unit
// once, while the phase is looked up again at each transfer, so SetPhase reaches connections that
// are already open and SetUnit does not.
struct CTracingPlatform::Scope {
    std::mutex mutex;
    std::optional<unsigned> unit;
    std::string phase;
};

namespace {

using Clock = CTraceWriter::Clock;

class CTracingConnection final : public IHidConnection {
public:
    CTracingConnection(std::unique_ptr<IHidConnection> inner, std::shared_ptr<CTraceWriter> writer,
                       std::shared_ptr<CTracingPlatform::Scope> scope, TraceController controller)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_scope(std::move(scope)),
          m_controller(std::move(controller))
    {
        m_transfer.unit = m_controller.unit;
    }

    bool GetAttributes(HidAttributes& attributes) override
    {
        const bool read = m_inner->GetAttributes(attributes);
        // IDs read from the device replace those of the walk, but they reach the trace only if
        // this happens before the first transfer, when the controller line is written.
        if (read)
            m_controller.ids = attributes;
        return read;
    }

    bool GetCaps(HidCaps& caps) override { return m_inner->GetCaps(caps); }

    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        const auto began = Clock::now();
        const TransferEnd end = m_inner->Write(report, timeoutMs);
        Record(TraceDirection::Write, began, report, end);
        return end;
    }

    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        const auto began = Clock::now();
        const TransferEnd end = m_inner->Read(buffer, timeoutMs);
        // Without a completed read the buffer's content is no report, so an empty span is recorded
        // in its place.
        Record(TraceDirection::Read, began, end == TransferEnd::Completed ? buffer : std::span<std::uint8_t>(), end);
        return end;
    }

    void DiscardInput() override { m_inner->DiscardInput(); }

private:
    // The connection is used by one thread at a time (the port's rule), so
    // its line and transfer are its own; only the phase is shared.
    void Record(TraceDirection direction, Clock::time_point began, std::span<const std::uint8_t> bytes,
                TransferEnd end)
    {
        // Taken before any locking or formatting, so the cost of tracing is not counted in the
        // transfer's time.
        const auto ended = Clock::now();
        if (!m_bNamed) {
            // The first transfer tells which connection of a search was the
            // controller's; the others were opened, looked at and closed.
            m_bNamed = true;
            m_writer->Controller(m_controller);
        }
        m_transfer.direction = direction;
        m_transfer.beganUs = m_writer->MicrosecondsAt(began);
        // Both ends are rounded down to whole microseconds from the same start and then
        // subtracted: a transfer from 81234 to 81246 took 12. The clock is steady, so the
        // difference can't go below zero.
        m_transfer.tookUs = m_writer->MicrosecondsAt(ended) - m_transfer.beganUs;
        m_transfer.bytes.assign(bytes.begin(), bytes.end());
        m_transfer.end = end;
        {
            // SetPhase may run on another thread, so the phase is copied under the lock, which is
            // released before the writer takes its own. A transfer carries the phase in force when
            // it ended.
            const std::lock_guard lock(m_scope->mutex);
            m_transfer.phase.assign(m_scope->phase);
        }
        // Clearing keeps the string's memory, so after the first few transfers a line seldom needs
        // a new allocation.
        m_line.clear();
        AppendTraceTransferLine(m_line, m_transfer);
        m_writer->Transfer(m_line);
    }

    const std::unique_ptr<IHidConnection> m_inner;
    const std::shared_ptr<CTraceWriter> m_writer;
    const std::shared_ptr<CTracingPlatform::Scope> m_scope;
    TraceController m_controller;
    bool m_bNamed = false;
    TraceTransfer m_transfer;
    std::string m_line;
};

} // namespace

CTracingPlatform::CTracingPlatform(std::shared_ptr<IHidPlatform> base, std::shared_ptr<CTraceWriter> writer)
    : m_shared(std::make_shared<Shared>()), m_scope(std::make_shared<Scope>())
{
    m_shared->base = std::move(base);
    m_shared->writer = std::move(writer);
}

CTracingPlatform::CTracingPlatform(std::shared_ptr<Shared> shared, std::optional<unsigned> unit)
    : m_shared(std::move(shared)), m_scope(std::make_shared<Scope>())
{
    m_scope->unit = unit;
}

CTracingPlatform::~CTracingPlatform() = default;

std::shared_ptr<CTracingPlatform> CTracingPlatform::ForUnit(unsigned unit) const
{
    // The new view starts with an empty phase, whatever this one was last told.
    return std::shared_ptr<CTracingPlatform>(new CTracingPlatform(m_shared, unit));
}

void CTracingPlatform::SetUnit(std::optional<unsigned> unit)
{
    const std::lock_guard lock(m_scope->mutex);
    m_scope->unit = unit;
}

void CTracingPlatform::SetPhase(std::string_view phase)
{
    const std::lock_guard lock(m_scope->mutex);
    // A longer phase is cut to its first kMaxTracePhaseBytes bytes, which keeps the line within
    // what the format allows.
    m_scope->phase.assign(phase.substr(0, kMaxTracePhaseBytes));
}

const std::shared_ptr<CTraceWriter>& CTracingPlatform::Writer() const
{
    return m_shared->writer;
}

std::optional<CHidEnumeration> CTracingPlatform::Enumerate(std::string& error)
{
    std::optional<CHidEnumeration> present = m_shared->base->Enumerate(error);
    if (present) {
        const std::lock_guard lock(m_shared->mutex);
        // A later walk overwrites the entry of a path it finds again; paths it doesn't find keep
        // their last entry.
        for (const HidInterfaceInfo& interface : present->Interfaces())
            m_shared->known[interface.path] = interface;
    }
    return present;
}

std::unique_ptr<IHidConnection> CTracingPlatform::Open(const std::string& path, OpenError& error)
{
    std::unique_ptr<IHidConnection> connection = m_shared->base->Open(path, error);
    if (!connection)
        return nullptr;
    TraceController controller;
    controller.path = path;
    {
        // This lock and the scope's are taken one after the other, never nested, so no lock order
        // has to be kept between them.
        const std::lock_guard lock(m_shared->mutex);
        if (const auto it = m_shared->known.find(path); it != m_shared->known.end()) {
            controller.serial = it->second.serialNumber;
            controller.port = it->second.portPath;
            if (it->second.attributes)
                controller.ids = *it->second.attributes;
        }
    }
    {
        const std::lock_guard lock(m_scope->mutex);
        controller.unit = m_scope->unit;
    }
    return std::make_unique<CTracingConnection>(std::move(connection), m_shared->writer, m_scope,
                                                std::move(controller));
}

std::unique_ptr<IHidBusWatch> CTracingPlatform::WatchBus(std::string& error)
{
    return m_shared->base->WatchBus(error);
}

HidAccessAdvice CTracingPlatform::AccessAdvice() const
{
    return m_shared->base->AccessAdvice();
}

bool CTracingPlatform::NamesIgnoreCase() const
{
    return m_shared->base->NamesIgnoreCase();
}

} // namespace qx17
