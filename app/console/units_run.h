// CUnitsRun: every update run of the console program in one place. Its four
// modes differ only in how many units run and when the next one starts:
//   one controller   one unit (after --wait, the first to arrive), then the end
//   --station        unit after unit as they arrive, one at a time
//   --all            every controller present, side by side
//   --station --parallel  each unit as soon as it arrives, side by side
// Each unit is a CUnitRun on a thread of its own, so the serial station is
// the side-by-side machinery with one unit at a time. Here alone units are
// numbered, counted and recorded, the summary is made, and the run's result
// is decided and said last.
#pragma once

#include <memory>

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"
#include "app/console/report.h"
#include "hid/hid_platform.h"

namespace qx17 {

class CQX17UpdaterApp;

// Runs the update that `line` asks for. `platform` is the system's,
// `selected` the same narrowed to --device where it is given. Returns the exit
// status of the run's result.
int RunUnits(const CommandLine& line, CInterruptPolicy& policy, CReport& report, const CQX17UpdaterApp& app,
             std::shared_ptr<IHidPlatform> platform, std::shared_ptr<IHidPlatform> selected);

} // namespace qx17
