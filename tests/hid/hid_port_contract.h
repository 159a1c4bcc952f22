// The contract of the HID platform port (hid/hid_platform.h), written once
// and run against every backend that can run here: the walk that lists the
// interfaces and that the link searches, the search by IDs, and the transfers
// to a controller (written and read with time-outs, a controller that leaves,
// a reply that comes after its read gave up).
//
// A backend takes part with a rig: what stands in for the system beneath it,
// and the simulated controller's boot loader played behind the backend's own
// transfers. Its test file instantiates the suite:
//
//   INSTANTIATE_TEST_SUITE_P(Hidraw, HidPortContract,
//                            testing::Values(HidPortBackend{"hidraw", &MakeHidrawRig}), BackendName);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace qx17 {

// The parts of the contract that a rig may be unable to show.
enum class RigPart {
    Listing,   // the platform's walk and the search through it
    OpenedIds, // the played controller's IDs and report lengths, once opened
    Discard,   // DiscardInput on the played controller's connection
};

// What stands in for the system beneath one backend.
class IHidPortRig {
public:
    virtual ~IHidPortRig() = default;
    // The platform whose walk and search are checked: the backend's own, over
    // whatever the rig put there.
    virtual std::shared_ptr<IHidPlatform> Platform() = 0;
    // Interfaces the walk must list as given here (path, IDs, port, serial):
    // those the rig planted itself; empty where it planted none.
    virtual std::vector<HidInterfaceInfo> Planted() = 0;
    // A connection, through the backend's own transfers, to the controller
    // whose boot loader follows the rig's fault script (sim/fault_script.h).
    virtual std::unique_ptr<IHidConnection> OpenPlayed() = 0;
    // The played controller leaves the bus. Safe while another thread waits
    // in a transfer on its connection.
    virtual void Unplug() = 0;
    // Why the rig can't show `part`; empty when it can.
    virtual std::string CannotShow(RigPart part) const = 0;
};

// One backend: its name in the tests' names, and its rig, made for a fault
// script.
struct HidPortBackend {
    std::string name;
    std::function<std::unique_ptr<IHidPortRig>(const std::string& script)> make;
};

std::string BackendName(const testing::TestParamInfo<HidPortBackend>& info);
// A failure names the backend, not the bytes of its parameter.
void PrintTo(const HidPortBackend& backend, std::ostream* out);

class HidPortContract : public testing::TestWithParam<HidPortBackend> {
protected:
    // The backend's rig, with a controller that follows `script`.
    std::unique_ptr<IHidPortRig> Rig(const std::string& script = "") { return GetParam().make(script); }
    // Makes the rig, its platform and the platform's walk, below; skips the
    // test where the rig can't show the walk.
    void Walk();

    std::unique_ptr<IHidPortRig> m_rig;
    std::shared_ptr<IHidPlatform> m_platform;
    std::optional<CHidEnumeration> m_present;
};

} // namespace qx17
