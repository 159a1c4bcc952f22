/*
 * Thin wrappers over the POSIX environment calls, where setting replaces an earlier value.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace qx17::test {

void SetVariable(const char* name, const char* value)
{
    ::setenv(name, value, 1);
}

void ClearVariable(const char* name)
{
    ::unsetenv(name);
}

} // namespace qx17::test
