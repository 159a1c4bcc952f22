// The watch that CSimPlatform::WatchBus hands out: it sees controllers arrive
// and leave, a series' ones too, and a new interface being added.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "hid/hid_platform.h"

namespace qx17 {

class CSimPlatform;

class CSimBusWatch final : public IHidBusWatch {
public:
    // The changes made before now are not news to it. `platform` must outlive it.
    explicit CSimBusWatch(CSimPlatform& platform);

    BusWait Wait(std::optional<std::chrono::milliseconds> timeout) override;
    void Cancel() override;

private:
    CSimPlatform& m_platform;
    std::uint64_t m_seen = 0;  // guarded by the platform's mutex
    bool m_bCancelled = false; // likewise
};

} // namespace qx17
