// libFuzzer target for the simulated controller's fault script parser: any
// bytes must give either a script or one error that names a line, and a parsed
// script must drive a controller without faults of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/fault_script.h"
#include "sim/sim_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qx17::FaultScriptParse parsed = qx17::ParseFaultScript(text);
    if (!parsed.ok) {
        if (parsed.errorLine == 0 || parsed.error.rfind("line " + std::to_string(parsed.errorLine) + ": ", 0) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    qx17::CScriptedController controller(qx17::CSimController({}), parsed.script);
    qx17::SimReport report{};
    report[1] = 0x55;
    report[2] = 0x4F;
    for (const std::uint8_t code : std::array<std::uint8_t, 7>{0xC4, 0xC1, 0xC2, 0xC2, 0xC4, 0xC3, 0xC5}) {
        report[3] = code;
        const qx17::SimOutcome outcome = controller.Exchange(report);
        if (outcome.replyLength > qx17::kSimReportLength) {
            __builtin_trap();
        }
    }
    return 0;
}
