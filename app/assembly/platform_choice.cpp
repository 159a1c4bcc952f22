#include "app/assembly/platform_choice.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sim/script_file.h"
#include "sim/script_platform.h"
#include "hid/system_platform.h"
#include "descriptor/string_util.h"

namespace qx17 {

namespace {

constexpr const char* kDeviceVariable = "QX17_DEVICE";
constexpr const char* kScriptVariable = "QX17_SIM_SCRIPT";
constexpr std::string_view kSimulatedDevice = "simulated";
// Paths are shown whole unless they are absurdly long; a value of QX17_DEVICE
// as far as a device kind could reach.
constexpr std::size_t kMaxPathShown = 256;
constexpr std::size_t kMaxValueShown = 40;

// A replay that went astray is told to whoever runs the program, on standard
// error, beside what the program itself says.
void ReportReplay(const std::string& text)
{
    const std::string line = "replay: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string_view Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

HidPlatformChoice ChooseSimulated()
{
    HidPlatformChoice choice;
    std::string scriptText; // no script: a controller that does nothing wrong
    const std::string_view scriptPath = Environment(kScriptVariable);
    if (!scriptPath.empty()) {
        std::string reason;
        const std::optional<std::string> text = ReadFaultScriptFile(std::string(scriptPath), reason);
        if (!text) {
            choice.error = std::string(kScriptVariable) + ": can't read the fault script "
                + QuoteForMessage(scriptPath, kMaxPathShown) + ": " + reason;
            return choice;
        }
        scriptText = *text;
    }

    std::string error;
    choice.platform = MakeSimulatedHidPlatform(scriptText, &error, ReportReplay);
    if (!choice.platform) {
        choice.error = scriptPath.empty()
            ? "simulated controller: " + error
            : std::string(kScriptVariable) + " " + QuoteForMessage(scriptPath, kMaxPathShown) + ": " + error;
        return choice;
    }
    choice.simulated = true;
    return choice;
}

} // namespace

// The simulated controller is picked only when asked for by name, never as a
// fallback: a user with a real controller must not update a simulation.
HidPlatformChoice ChooseHidPlatformFromEnvironment()
{
    const std::string_view device = Environment(kDeviceVariable);
    if (device.empty())
        return HidPlatformChoice{MakeSystemHidPlatform(), false, {}};
    if (device == kSimulatedDevice)
        return ChooseSimulated();

    HidPlatformChoice choice;
    choice.error = std::string(kDeviceVariable) + "=" + QuoteForMessage(device, kMaxValueShown)
        + " is not a known device kind; set it to 'simulated' for the simulated controller, "
          "or leave it unset or empty for the system's HID devices";
    return choice;
}

} // namespace qx17
