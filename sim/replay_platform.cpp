/*
 * Plays recorded transfers back through the platform and connection interfaces, matching each call
 * against the next recorded one. MakeReplayPlatform splits the trace into one list of transfer
 * indices per unit, moves the trace into the platform and gives each list to a device that refers
 * back to it. The device holds the state of the replay: its position, whether the controller has
 * left the bus and whether the replay has stopped. Connections only forward to it, so one opened
 * later goes on where the last one ended. Writes and reads both go through Next, which alone
 * advances the position.
 */
#include "sim/replay_platform.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "sim/sim_controller.h"

namespace qx17 {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until `deadline` by the steady clock, however early the system's
// sleep wakes (sim_connection.cpp says why).
void SleepUntil(Clock::time_point deadline)
{
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

// The variant whose controller has these IDs, for the boot loader that
// follows the replay.
int VariantOf(const HidAttributes& ids)
{
    // IDs that match no entry fall through to 0, so an unknown controller is treated as the first
    // variant.
    for (std::size_t variant = 0; variant < std::size(kSimProductId); ++variant) {
        if (ids.vendorId == kSimVendorId && ids.productId == kSimProductId[variant])
            return static_cast<int>(variant);
    }
    return 0;
}

// One controller of the trace and how far its replay has come.
class CReplayDevice {
public:
    CReplayDevice(const Trace& trace, std::optional<unsigned> unit, std::vector<std::size_t> transfers,
                  const std::string& traceName, const FaultScript& script, ReplayReport report)
        : m_trace(trace), m_unit(unit), m_transfers(std::move(transfers)), m_traceName(traceName),
          m_bFast(script.replayFast), m_savePath(script.ForUnit(unit.value_or(1)).savePath), m_report(std::move(report))
    {
        // For the trace of one controller both sides are empty optionals, which compare equal.
        // This has to be settled before Identity is called below, which falls back on it for a
        // unit without transfers.
        for (std::size_t index = 0; index < trace.controllers.size(); ++index) {
            if (trace.controllers[index].unit == unit) {
                m_nFirstController = index;
                break;
            }
        }
        // Without an image m_bootLoader stays empty: the replay still works, but CanSave then
        // refuses a save path.
        if (std::optional<std::vector<std::uint8_t>> flash = OlderShippedFlash(VariantOf(Identity().ids)))
            m_bootLoader.emplace(std::move(*flash));
    }

    // The controller as the connection that is replayed now, or next, found
    // it: a controller plugged in again may have come back at another path.
    TraceController Identity() const
    {
        const std::lock_guard lock(m_mutex);
        // With transfers that belong to controllers 0, 0 and 2, the identity is controller 0 until
        // two have been replayed and controller 2 from then on, even after the last. Only a unit
        // without transfers keeps m_nFirstController.
        std::size_t controller = m_nFirstController;
        if (m_nNext < m_transfers.size())
            controller = Recorded(m_nNext).controller;
        else if (!m_transfers.empty())
            controller = Recorded(m_transfers.size() - 1).controller;
        return m_trace.controllers[controller];
    }
    bool CanSave() const { return m_savePath.empty() || m_bootLoader.has_value(); }

    // Listed while it has not left the bus, or where the trace comes back to
    // it on a later connection.
    bool Present() const
    {
        const std::lock_guard lock(m_mutex);
        if (!m_bLeft)
            return true;
        // m_bLeft is set only in Next, which then advances, so m_nNext is at least 1 here and the
        // index before it exists. A next transfer under the same controller entry is not a new
        // connection, and the device stays unlisted.
        return m_nNext < m_transfers.size() && Recorded(m_nNext).controller != Recorded(m_nNext - 1).controller;
    }

    TransferEnd Write(std::span<const std::uint8_t> report)
    {
        // Taken before the lock, so that waiting for the mutex and the boot loader's work count
        // towards the recorded time instead of adding to it.
        const auto began = Clock::now();
        std::unique_lock lock(m_mutex);
        const TraceTransfer* recorded = Next(TraceDirection::Write, report);
        if (recorded == nullptr) {
            // A controller that stopped answering still takes the reports.
            return TransferEnd::Completed;
        }
        // Only a write that completed in the trace changes the flash. Whether a download was open
        // has to be read before Handle, which may close it; the save depends on that change. All
        // of this happens under the lock, as the boot loader is shared by the device's
        // connections.
        if (recorded->end == TransferEnd::Completed && m_bootLoader) {
            const bool downloadWasOpen = m_bootLoader->DownloadOpen();
            m_bootLoader->Handle(report);
            SaveFlashIfClosed(*m_bootLoader, downloadWasOpen, m_savePath);
        }
        // The wait runs unlocked, so that it holds up no other call on the device. The pointer
        // stays good, since the trace is never changed.
        lock.unlock();
        Wait(began, recorded->tookUs);
        return recorded->end;
    }

    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs)
    {
        const auto began = Clock::now();
        std::unique_lock lock(m_mutex);
        const TraceTransfer* recorded = Next(TraceDirection::Read, {});
        lock.unlock();
        if (recorded == nullptr) {
            // A controller that answers no more: the read waits out its time-out.
            Wait(began, std::uint64_t{timeoutMs} * 1000);
            return TransferEnd::TimedOut;
        }
        Wait(began, recorded->tookUs);
        if (recorded->end == TransferEnd::Completed)
            std::copy_n(recorded->bytes.begin(), std::min(buffer.size(), recorded->bytes.size()), buffer.begin());
        return recorded->end;
    }

    // The transfers never made, said once, as the platform goes.
    void ReportLeftOver()
    {
        const std::lock_guard lock(m_mutex);
        // A stopped replay has already said where it ended, so its remaining transfers are not
        // reported a second time.
        if (m_bStopped || m_nNext >= m_transfers.size())
            return;
        const TraceTransfer& first = Recorded(m_nNext);
        // With 10 transfers and m_nNext at 7, the one at index 7 is named and 2 more are counted
        // after it.
        const std::size_t more = m_transfers.size() - m_nNext - 1;
        Say("the trace was not used up: " + Name(m_nNext) + ", " + Describe(first) + ", was never made" +
            (more > 0 ? ", nor " + std::to_string(more) + (more == 1 ? " transfer after it" : " transfers after it")
                      : std::string()));
    }

private:
    // The index counts within this device's list, not the trace. With m_transfers {0, 2, 5}, index
    // 1 is the trace's transfer 2, which Name calls "transfer 3". There is no range check, so
    // callers compare with the list's size first.
    const TraceTransfer& Recorded(std::size_t index) const { return m_trace.transfers[m_transfers[index]]; }

    // "transfer 17 (line 20 of 't.jsonl')": its number among all the trace's
    // transfers, from 1.
    std::string Name(std::size_t index) const
    {
        return "transfer " + std::to_string(m_transfers[index] + 1) + " (line " +
               std::to_string(Recorded(index).line) + " of " + m_traceName + ")";
    }

    static std::string Describe(const TraceTransfer& transfer)
    {
        if (transfer.direction == TraceDirection::Write)
            return "the write of " + ReportForPeople(transfer.bytes);
        return transfer.bytes.empty() ? "a read that ended " + std::string(TraceEndName(transfer.end))
                                      : "the read of " + ReportForPeople(transfer.bytes);
    }

    void Say(const std::string& text) const
    {
        // Stop and ReportLeftOver call this with m_mutex held, so the report function must not
        // call back into the device, as by listing the platform's controllers: the mutex is not
        // recursive.
        if (m_report)
            m_report((m_unit ? "unit " + std::to_string(*m_unit) + ": " : std::string()) + text);
    }

    // With the lock held: the recorded transfer that this write of `report`
    // (or this read) replays, or null when it replays none, because the
    // replay stopped before or stops here.
    const TraceTransfer* Next(TraceDirection direction, std::span<const std::uint8_t> report)
    {
        if (m_bStopped)
            return nullptr;
        const std::string made = direction == TraceDirection::Write ? "wrote " + ReportForPeople(report) : "read";
        if (m_nNext == m_transfers.size()) {
            Stop("the updater " + made + " after the trace's last transfer" +
                 (m_transfers.empty() ? std::string(" (it has none)") : ", " + Name(m_nNext - 1)));
            return nullptr;
        }
        const TraceTransfer& recorded = Recorded(m_nNext);
        // The comparison covers length as well as content. On a mismatch the position stays put,
        // so the message names the transfer that was expected.
        if (recorded.direction != direction ||
            (direction == TraceDirection::Write && !std::ranges::equal(report, recorded.bytes))) {
            Stop(Name(m_nNext) + ": the updater " + made + ", where the trace has " + Describe(recorded));
            return nullptr;
        }
        // The return is noted before the departure, so a transfer that opens a new connection and
        // itself ends in a disconnect leaves the controller gone. Both tests use m_nNext as the
        // current transfer's index, so it advances last.
        if (m_nNext > 0 && recorded.controller != Recorded(m_nNext - 1).controller)
            m_bLeft = false; // a new connection to it: it came back
        if (recorded.end == TransferEnd::Disconnected)
            m_bLeft = true;
        ++m_nNext;
        return &recorded;
    }

    void Stop(const std::string& why)
    {
        // Set once and never cleared: Next returns null at once from here on, which keeps this to
        // one message per device. m_bLeft is untouched, so a controller that was listed stays
        // listed.
        m_bStopped = true;
        Say(why + "; the replay ends, and the controller answers no more");
    }

    // A transfer's recorded time, from when it began.
    void Wait(Clock::time_point began, std::uint64_t tookUs) const
    {
        // The deadline is absolute: of a recorded 1000 us with 300 us already spent, 700 us are
        // slept, and with more than 1000 us spent, none.
        if (!m_bFast)
            SleepUntil(began + std::chrono::microseconds(tookUs));
    }

    // Owned by the platform. A connection keeps its device alive but not the trace, so the
    // platform must outlive the use of its connections.
    const Trace& m_trace;
    const std::optional<unsigned> m_unit;
    const std::vector<std::size_t> m_transfers; // indices into m_trace.transfers, in order
    const std::string m_traceName;
    const bool m_bFast;
    const std::string m_savePath;
    const ReplayReport m_report;
    std::size_t m_nFirstController = 0;

    // Guards the four members below; those above are not changed once the constructor is done.
    mutable std::mutex m_mutex;
    std::size_t m_nNext = 0;
    bool m_bLeft = false;
    bool m_bStopped = false;
    std::optional<CSimController> m_bootLoader;
};

class CReplayConnection final : public IHidConnection {
public:
    explicit CReplayConnection(std::shared_ptr<CReplayDevice> device) : m_device(std::move(device)) {}

    bool GetAttributes(HidAttributes& attributes) override
    {
        attributes = m_device->Identity().ids;
        return true;
    }

    bool GetCaps(HidCaps& caps) override
    {
        caps = {static_cast<std::uint16_t>(kReportLength), static_cast<std::uint16_t>(kReportLength)};
        return true;
    }

    // The time-out is ignored, because how the write ends and how long it takes come from the
    // trace.
    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t /*timeoutMs*/) override
    {
        return m_device->Write(report);
    }

    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        return m_device->Read(buffer, timeoutMs);
    }

    // What a read got is in the trace already, late replies included.
    void DiscardInput() override {}

private:
    std::shared_ptr<CReplayDevice> m_device;
};

class CReplayPlatform final : public IHidPlatform {
public:
    explicit CReplayPlatform(Trace trace) : m_trace(std::move(trace)) {}

    // The body runs before the members are destroyed, so the devices can still read the trace for
    // their messages.
    ~CReplayPlatform() override
    {
        for (const auto& device : m_devices)
            device->ReportLeftOver();
    }

    // A copy would share devices that refer to the first platform's trace, and each would report
    // its leftovers twice.
    CReplayPlatform(const CReplayPlatform&) = delete;
    CReplayPlatform& operator=(const CReplayPlatform&) = delete;

    const Trace& Recorded() const { return m_trace; }
    void Add(std::shared_ptr<CReplayDevice> device) { m_devices.push_back(std::move(device)); }

    std::optional<CHidEnumeration> Enumerate(std::string& /*error*/) override
    {
        CHidEnumeration present;
        for (const auto& device : m_devices) {
            if (!device->Present())
                continue;
            const TraceController identity = device->Identity();
            present.Add({identity.path, identity.ids, identity.port, identity.serial});
        }
        return present;
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        for (const auto& device : m_devices) {
            // An unknown path and a controller that has left the bus both fail with the same
            // error.
            if (device->Identity().path == path && device->Present()) {
                error = OpenError::None;
                return std::make_unique<CReplayConnection>(device);
            }
        }
        error = OpenError::Other;
        return nullptr;
    }

private:
    const Trace m_trace; // the devices refer to it
    std::vector<std::shared_ptr<CReplayDevice>> m_devices;
};

} // namespace

std::shared_ptr<IHidPlatform> MakeReplayPlatform(Trace trace, const std::string& traceName, const FaultScript& script,
                                                 ReplayReport report, std::string& error)
{
    const std::vector<unsigned> units = trace.Units();
    // Unit 0 in the script selects every unit. The binary search relies on Units returning them in
    // ascending order.
    if (script.replayUnit != 0 && !std::ranges::binary_search(units, script.replayUnit)) {
        std::string named;
        for (const unsigned unit : units)
            named += (named.empty() ? "" : ", ") + std::to_string(unit);
        error = "the trace " + traceName + " has no unit " + std::to_string(script.replayUnit) +
                (units.empty() ? " (it is the trace of one controller)" : " (its units: " + named + ")");
        return nullptr;
    }

    // Each controller's transfers, by unit (none for the trace of one).
    std::map<std::optional<unsigned>, std::vector<std::size_t>> transfersOf;
    // Entries come from the controllers first, so that one without transfers still gets a device.
    // The loop below then drops the transfers of units not selected, as it finds no entry for
    // them.
    for (const TraceController& controller : trace.controllers) {
        if (script.replayUnit == 0 || controller.unit == script.replayUnit)
            transfersOf[controller.unit];
    }
    for (std::size_t index = 0; index < trace.transfers.size(); ++index) {
        const auto it = transfersOf.find(trace.transfers[index].unit);
        if (it != transfersOf.end())
            it->second.push_back(index);
    }

    // The trace is moved from here on and is read only through the platform. The lists survive the
    // move because they hold indices, not pointers.
    auto platform = std::make_shared<CReplayPlatform>(std::move(trace));
    std::map<std::string, std::optional<unsigned>> unitAt;
    for (auto& [unit, transfers] : transfersOf) {
        auto device = std::make_shared<CReplayDevice>(platform->Recorded(), unit, std::move(transfers), traceName,
                                                      script, report);
        const std::string path = device->Identity().path;
        // The path is the one each unit has at its first transfer. If units 1 and 2 share it, the
        // second emplace adds nothing and returns unit 1's entry, which the message names first.
        // Open looks controllers up by path, so two with the same one could not be told apart.
        if (const auto [other, added] = unitAt.emplace(path, unit); !added) {
            error = "units " + std::to_string(other->second.value_or(0)) + " and " + std::to_string(unit.value_or(0)) +
                    " of the trace " + traceName + " both went to " + path +
                    ", one after the other as a station's do: replay one of them with 'replay " + traceName +
                    " unit <k>'";
            return nullptr;
        }
        if (!device->CanSave()) {
            error = "'save' needs the shipped firmware image of the trace's controller, which is not embedded";
            return nullptr;
        }
        platform->Add(std::move(device));
    }
    return platform;
}

} // namespace qx17
