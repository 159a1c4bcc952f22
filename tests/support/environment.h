// Setting and clearing environment variables in tests, with the platform's
// own calls (support/posix/, support/windows/).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qx17::test {

void SetVariable(const char* name, const char* value);
// On Windows an empty value clears the variable, as the system has it.
void ClearVariable(const char* name);

// Sets or clears one variable for a scope and restores it after.
class CScopedVariable {
public:
    CScopedVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            SetVariable(name, value->c_str());
        else
            ClearVariable(name);
    }
    ~CScopedVariable()
    {
        if (m_old)
            SetVariable(m_name, m_old->c_str());
        else
            ClearVariable(m_name);
    }
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace qx17::test
