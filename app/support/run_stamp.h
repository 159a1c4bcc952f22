// When and in which run something happened, as the records, the JSON results
// and a log a person sends to a support desk give it.
#pragma once

#include <string>

namespace qx17 {

// The time now, as ISO 8601 in UTC with milliseconds.
std::string UtcNow();
// One ID per run of the program (32 hex digits), so that the records and the
// log of one run can be found together.
const std::string& RunId();

} // namespace qx17
