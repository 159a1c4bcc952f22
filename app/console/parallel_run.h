// qx17-updater-cli's runs of many controllers side by side: --all (every
// controller present, at once) and --station --parallel (each unit as soon
// as it arrives). Each controller has a session of its own (its own link and
// worker, narrowed to that controller); they share only the images, which
// nobody writes, and the outputs, which take whole lines.
#pragma once

#include <memory>

#include "app/console/command_line.h"
#include "app/console/interrupt_policy.h"
#include "hid/hid_platform.h"

namespace qx17 {

class CJsonLines;
class CQX17UpdaterApp;

// Runs --all or --station --parallel for `line`. `platform` is the system's,
// `selected` the same narrowed to --device where it is given. Returns the
// exit status: 0 when every unit completed, 1 when any did not (--all) or any
// failed (a station), 2 for a setting or platform that makes the run
// impossible, 3 when --all finds no controller.
int RunParallel(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine,
                const CQX17UpdaterApp& app, std::shared_ptr<IHidPlatform> platform,
                std::shared_ptr<IHidPlatform> selected);

} // namespace qx17
