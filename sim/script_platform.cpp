#include "sim/script_platform.h"

#include <chrono>
#include <utility>

#include "sim/fault_script.h"

namespace qx17 {

std::shared_ptr<CSimPlatform> MakeSimPlatform(const std::string& scriptText, std::string* error)
{
    FaultScriptParse parsed = ParseFaultScript(scriptText);
    if (!parsed.ok) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return nullptr;
    }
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

std::shared_ptr<IHidPlatform> MakeSimulatedHidPlatform(const std::string& scriptText, std::string* error)
{
    return MakeSimPlatform(scriptText, error);
}

} // namespace qx17
