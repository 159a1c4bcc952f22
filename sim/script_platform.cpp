/*
 * Turns a fault script's text into a simulated HID platform, along one of two paths. A script with
 * no replay line, or one that doesn't parse, goes on as text to the boot loader path, which parses
 * it again and words the error. A replay script has its trace read and decoded before a platform
 * is built from it. Failure on either path is a null pointer with a reason, and success leaves the
 * reason empty.
 */
#include "sim/script_platform.h"

#include <chrono>
#include <utility>

#include "descriptor/string_util.h"
#include "sim/fault_script.h"
#include "sim/script_file.h"
#include "trace/trace_format.h"

namespace qx17 {

namespace {

// A trace's name as a message shows it, cut where no path reaches.
constexpr std::size_t kMaxTraceNameShown = 256;

} // namespace

std::shared_ptr<CSimPlatform> MakeSimPlatform(const std::string& scriptText, std::string* error)
{
    FaultScriptParse parsed = ParseFaultScript(scriptText);
    // replayLine is 0 when the script has no replay statement, so any other value serves both as
    // the flag and as the line number for the message.
    if (parsed.ok && parsed.script.replayLine != 0) {
        parsed.ok = false;
        parsed.error = "line " + std::to_string(parsed.script.replayLine) +
                       ": 'replay' makes controllers of a trace (MakeSimulatedHidPlatform), not boot loaders";
    }
    if (!parsed.ok) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return nullptr;
    }
    // The variant and the transfer time are copied out first, because the script may be moved into
    // the platform below and both are needed after that.
    const int variant = parsed.script.variant;
    auto platform = std::make_shared<CSimPlatform>();
    const auto transfer = std::chrono::milliseconds(parsed.script.transferMs);
    bool added = false;
    if (parsed.script.HasArrivals()) {
        added = platform->AddControllerSeries(parsed.script);
    } else if (auto device = platform->AddShippedController(variant, std::move(parsed.script))) {
        device->SetTransferTime(transfer);
        added = true;
    }
    if (!added) {
        if (error != nullptr) {
            *error = "the firmware image of variant " + std::to_string(variant) + " is not embedded";
        }
        return nullptr;
    }
    if (error != nullptr) {
        error->clear();
    }
    return platform;
}

std::shared_ptr<IHidPlatform> MakeSimulatedHidPlatform(const std::string& scriptText, std::string* error,
                                                       ReplayReport report)
{
    FaultScriptParse parsed = ParseFaultScript(scriptText);
    if (!parsed.ok || parsed.script.replayLine == 0)
        return MakeSimPlatform(scriptText, error);

    const FaultScript& script = parsed.script;
    // Paths in a script are the program's, as "save" is: taken from the
    // folder it runs in.
    const std::string name = QuoteForMessage(script.replayPath, kMaxTraceNameShown);
    const std::string where = "line " + std::to_string(script.replayLine) + ": ";
    std::string reason;
    std::shared_ptr<IHidPlatform> platform;
    // Each branch is reached only when the step before it worked, so ReadTrace gets text that was
    // read and MakeReplayPlatform a trace that was decoded. The last branch only puts the line
    // number before the reason that MakeReplayPlatform left.
    if (const std::optional<std::string> text = ReadTraceFile(script.replayPath, reason); !text) {
        reason = where + "can't read the trace " + name + ": " + reason;
    } else if (TraceRead read = ReadTrace(*text); !read.ok) {
        reason = where + "the trace " + name + " is no trace this program can replay: " + read.error;
    } else if (platform = MakeReplayPlatform(std::move(read.trace), name, script, std::move(report), reason);
               platform) {
        reason.clear();
    } else {
        reason = where + reason;
    }
    if (error != nullptr)
        *error = reason;
    return platform;
}

} // namespace qx17
