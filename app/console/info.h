// --info: what the program carries, without a controller: each variant's
// descriptor values that matter to a user and its image's version, size,
// checksums and SHA-256, and whether both passed their checks.
#pragma once

namespace qx17 {

class CReport;

// Tells the information (as one "info" object with JSON) and returns 0 when
// both images are good, kExitUpdateNotPossible otherwise.
int RunInfo(CReport& report);

} // namespace qx17
