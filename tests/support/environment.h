// Setting and clearing environment variables in tests, with the platform's
// own calls (support/posix/, support/windows/).
#pragma once

namespace qx17::test {

void SetVariable(const char* name, const char* value);
// On Windows an empty value clears the variable, as the system has it.
void ClearVariable(const char* name);

} // namespace qx17::test
