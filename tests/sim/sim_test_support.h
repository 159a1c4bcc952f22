// What the simulated controller's tests share: a script, a flash image one
// release behind, the first interface opened, and clock readings.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "sim/fault_script.h"
#include "sim/sim_platform.h"

namespace qx17::simtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kOtherVendor = 0x046D;

inline FaultScript Script(const std::string& text)
{
    const FaultScriptParse parsed = ParseFaultScript(text);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.script;
}

inline Bytes Flash()
{
    Bytes flash(kSimFlashSize, 0x3C);
    flash[kSimVersionOffset] = 0x01;
    flash[kSimVersionOffset + 1] = 0x25;
    return flash;
}

// The platform's enumeration, or an empty one and a failure when it has none.
inline CHidEnumeration EnumerateOrFail(IHidPlatform& platform)
{
    std::string error;
    std::optional<CHidEnumeration> present = platform.Enumerate(error);
    EXPECT_TRUE(present.has_value()) << error;
    return present.value_or(CHidEnumeration{});
}

inline std::unique_ptr<IHidConnection> OpenFirst(IHidPlatform& platform)
{
    const CHidEnumeration present = EnumerateOrFail(platform);
    if (present.Searched().empty()) {
        ADD_FAILURE() << "no interface to open";
        return nullptr;
    }
    OpenError error = OpenError::Other;
    auto connection = platform.Open(present.Searched().front().path, error);
    EXPECT_EQ(error, OpenError::None);
    return connection;
}

inline Bytes Head(const HidReport& report, std::size_t n)
{
    return Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(n));
}

inline milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

inline std::vector<std::string> PathsOf(std::span<const HidInterfaceInfo> interfaces)
{
    std::vector<std::string> paths;
    for (const HidInterfaceInfo& interface : interfaces)
        paths.push_back(interface.path);
    return paths;
}

// The paths that the platform's enumeration lists, and those its search tries.
inline std::vector<std::string> ListedPaths(IHidPlatform& platform)
{
    return PathsOf(EnumerateOrFail(platform).Interfaces());
}

inline std::vector<std::string> SearchedPaths(IHidPlatform& platform)
{
    return PathsOf(EnumerateOrFail(platform).Searched());
}

} // namespace qx17::simtest
