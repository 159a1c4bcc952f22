#include "tests/support/environment.h"

#include <cstdlib>

namespace qx17::test {

// The C runtime's copy of the environment, which std::getenv reads.
void SetVariable(const char* name, const char* value)
{
    ::_putenv_s(name, value);
}

void ClearVariable(const char* name)
{
    ::_putenv_s(name, "");
}

} // namespace qx17::test
