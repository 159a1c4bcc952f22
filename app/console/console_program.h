// qx17-updater-cli's runs: an update (one controller, a station, --all, a
// parallel station; units_run.h), a listing of the controllers present, what
// the program carries (--info). Everything here is portable; the terminal and
// the signals come through terminal.h and app/signals/.
#pragma once

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"
#include "app/console/report.h"

namespace qx17 {

extern const char* const kConsoleUsage;

// Runs the program for `line` (already parsed, without an error), telling
// everything through `report`. The policy must be the one the signals reach.
int RunConsoleProgram(const CommandLine& line, CInterruptPolicy& policy, CReport& report);

} // namespace qx17
