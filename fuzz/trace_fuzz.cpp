// libFuzzer target for the trace reader and the replay behind it. Any bytes
// must give either a trace or one refusal that names a line of the input; a
// trace that is read must read back the same when it is written again; and
// replayed (fast) against its own recorded transfers, it must give each the
// recorded end and reply, say nothing has gone astray, and be used up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "sim/fault_script.h"
#include "sim/replay_platform.h"
#include "trace/trace_format.h"

namespace {

using qx17::fuzz::Require;

std::string Rewritten(const qx17::Trace& trace)
{
    std::string text = qx17::TraceHeaderLine(trace.header);
    std::size_t controller = 0;
    for (const qx17::TraceTransfer& transfer : trace.transfers) {
        // Each controller line before the first transfer that follows it.
        while (controller < trace.controllers.size() && controller <= transfer.controller)
            text += qx17::TraceControllerLine(trace.controllers[controller++]);
        qx17::AppendTraceTransferLine(text, transfer);
    }
    while (controller < trace.controllers.size())
        text += qx17::TraceControllerLine(trace.controllers[controller++]);
    return text;
}

void Replay(const qx17::Trace& trace)
{
    qx17::FaultScript script;
    script.replayFast = true;
    bool astray = false;
    std::string error;
    std::shared_ptr<qx17::IHidPlatform> platform = qx17::MakeReplayPlatform(
        trace, "'fuzz'", script, [&astray](const std::string&) { astray = true; }, error);
    if (!platform)
        return; // units one after another at one path: replayed one at a time
    // One connection to each unit's controller, opened as the trace begins.
    std::map<std::optional<unsigned>, std::unique_ptr<qx17::IHidConnection>> connections;
    for (const qx17::TraceController& controller : trace.controllers) {
        if (connections.contains(controller.unit))
            continue;
        qx17::OpenError openError = qx17::OpenError::None;
        connections[controller.unit] = platform->Open(controller.path, openError);
    }
    for (const qx17::TraceTransfer& transfer : trace.transfers) {
        const auto it = connections.find(transfer.unit);
        if (it == connections.end() || !it->second)
            return; // a later connection's path that the first did not have
        qx17::HidReport report{};
        if (transfer.direction == qx17::TraceDirection::Write) {
            std::copy(transfer.bytes.begin(), transfer.bytes.end(), report.begin());
            Require(it->second->Write(report, 1000) == transfer.end, "a write replays its recorded end");
        } else {
            Require(it->second->Read(report, 1000) == transfer.end, "a read replays its recorded end");
            Require(transfer.end != qx17::TransferEnd::Completed || std::ranges::equal(report, transfer.bytes),
                    "a read replays its recorded reply");
        }
        Require(!astray, "its own transfers never lead a replay astray");
    }
    connections.clear();
    platform.reset();
    Require(!astray, "a trace replayed whole is used up");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qx17::TraceRead read = qx17::ReadTrace(text);
    if (!read.ok) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        Require(read.errorLine >= 1 && read.errorLine <= lines, "a refusal names a line of the input");
        Require(read.error.rfind("line " + std::to_string(read.errorLine) + ": ", 0) == 0,
                "a refusal starts with its line");
        Require(read.error.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    const qx17::TraceRead again = qx17::ReadTrace(Rewritten(read.trace));
    Require(again.ok, "a trace written again reads back");
    Require(again.trace.header == read.trace.header, "the header reads back the same");
    Require(again.trace.transfers.size() == read.trace.transfers.size(), "every transfer reads back");
    for (std::size_t i = 0; i < read.trace.transfers.size(); ++i) {
        const qx17::TraceTransfer& before = read.trace.transfers[i];
        const qx17::TraceTransfer& after = again.trace.transfers[i];
        Require(before.direction == after.direction && before.beganUs == after.beganUs &&
                    before.tookUs == after.tookUs && before.bytes == after.bytes && before.end == after.end &&
                    before.phase == after.phase && before.unit == after.unit,
                "each transfer reads back the same");
    }
    Replay(read.trace);
    return 0;
}
