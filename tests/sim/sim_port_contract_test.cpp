// The HID port's contract (tests/hid/hid_port_contract.h) on the simulated
// platform: a keyboard of another maker and the controller, which the
// platform's own connections play.
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_platform.h"
#include "tests/hid/hid_port_contract.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

class CSimRig final : public IHidPortRig {
public:
    explicit CSimRig(const std::string& script)
    {
        m_platform->AddInterface({.path = "keyboard", .attributes = {kOtherVendor, 0xC31C}, .caps = {9, 2},
                                  .portPath = "sim-9", .serialNumber = "KBD7"});
        m_controller = m_platform->AddController(0, Flash(), Script(script));
    }

    std::shared_ptr<IHidPlatform> Platform() override { return m_platform; }
    std::vector<HidInterfaceInfo> Planted() override
    {
        return {{"keyboard", HidAttributes{kOtherVendor, 0xC31C}, "sim-9", "KBD7"},
                {"sim:1", HidAttributes{kSimVendorId, kSimProductId[0]}, "sim-1", "SIM0001"}};
    }
    std::unique_ptr<IHidConnection> OpenPlayed() override
    {
        OpenError error = OpenError::None;
        return m_platform->Open("sim:1", error);
    }
    void Unplug() override { m_controller->Unplug(); }
    std::string CannotShow(RigPart) const override { return {}; }

private:
    std::shared_ptr<CSimPlatform> m_platform = std::make_shared<CSimPlatform>();
    std::shared_ptr<CSimDevice> m_controller;
};

INSTANTIATE_TEST_SUITE_P(Sim, HidPortContract,
                         testing::Values(HidPortBackend{
                             "sim", [](const std::string& script) { return std::make_unique<CSimRig>(script); }}),
                         BackendName);

} // namespace
} // namespace qx17
