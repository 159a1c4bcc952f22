/*
 * Builds controller serial numbers padded to four digits: 42 gives SIM0042, 12345 gives SIM12345.
 */
#include "sim/sim_interface.h"

#include <string>

namespace qx17 {

std::string SimSerialNumber(std::size_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return "SIM" + digits;
}

} // namespace qx17
