// An open handle to an interface of the simulated bus. To a controller, writes
// and reads take real time: a read waits until its reply is due or its
// time-out has passed, so a silent controller costs the whole time-out, as a
// real one would, and transfer and reply times are met to the microsecond
// (see precise_wait.h), so that a benchmark on a slow simulated link measures
// the link and the updater, not the kernel's wake-ups. Any other HID device
// takes every write and never answers.
#pragma once

#include <memory>

#include "hid/hid_platform.h"
#include "sim/sim_interface.h"

namespace qx17 {

// Never null: whether `interface` may be opened at all is the platform's to say.
std::unique_ptr<IHidConnection> OpenSimInterface(const SimInterface& interface);

} // namespace qx17
