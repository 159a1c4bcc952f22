/*
 * Decides from the environment whether the program talks to the system's HID devices or to a
 * simulated controller. The device variable is read first, and the script variable counts only
 * once the simulation has been asked for. A script file is read whole and handed as text to the
 * simulated platform. A failure on this path leaves the platform unset and puts a message for the
 * user in the choice's error.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "hid/hid_device.h"
#include "hid/system_platform.h"
#include "hid/sim/sim_platform.h"

namespace qx17 {

namespace {

constexpr const char* kDeviceVariable = "QX17_DEVICE";
constexpr const char* kScriptVariable = "QX17_SIM_SCRIPT";
constexpr std::string_view kSimulatedDevice = "simulated";

std::string_view Environment(const char* name)
{
    // A variable that is unset and one set to nothing both give an empty view. The view points
    // into the environment, so it holds only while that variable is not changed.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

// The whole file, or nullopt with the reason in `reason`.
std::optional<std::string> ReadTextFile(const std::string& path, std::string& reason)
{
    std::error_code ignored;
    // On Linux a directory can be opened like a file and fails only when read, so it is caught
    // first. The error_code overload keeps a missing path from throwing; the open below then gives
    // the reason.
    if (std::filesystem::is_directory(path, ignored)) {
        reason = "it is a directory";
        return std::nullopt;
    }
    // A failed open need not set errno, and a value left by an earlier call would give a false
    // reason.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = errno != 0 ? std::strerror(errno) : "it can't be opened";
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        reason = "reading it failed";
        return std::nullopt;
    }
    return text;
}

HidPlatformChoice ChooseSimulated()
{
    HidPlatformChoice choice;
    std::string scriptText; // no script: a controller that does nothing wrong
    const std::string_view scriptPath = Environment(kScriptVariable);
    if (!scriptPath.empty()) {
        std::string reason;
        const std::optional<std::string> text = ReadTextFile(std::string(scriptPath), reason);
        // An unreadable script ends the choice here, since going on without it would run a
        // simulation with no faults in it.
        if (!text) {
            choice.error = std::string(kScriptVariable) + ": can't read the fault script '" + std::string(scriptPath)
                + "': " + reason;
            return choice;
        }
        scriptText = *text;
    }

    std::string error;
    choice.platform = MakeSimulatedHidPlatform(scriptText, &error);
    if (!choice.platform) {
        // The script variable is named only when it was set; without a script it can't be the
        // cause.
        choice.error = scriptPath.empty() ? "simulated controller: " + error
                                          : std::string(kScriptVariable) + " '" + std::string(scriptPath) + "': " + error;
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
    // The match is exact, so "Simulated" ends in the error below.
    if (device == kSimulatedDevice)
        return ChooseSimulated();

    HidPlatformChoice choice;
    choice.error = std::string(kDeviceVariable) + "='" + std::string(device)
        + "' is not a known device kind; set it to 'simulated' for the simulated controller, "
          "or leave it unset or empty for the system's HID devices";
    return choice;
}

} // namespace qx17
