/*
 * Shares one object per standard stream, so once a write fails, later callers of the same function
 * get false without another attempt.
 */
#include "app/console/output.h"

namespace qx17 {

bool COutput::Write(std::string_view text)
{
    if (m_bGone.load())
        return false;
    if (!WriteAll(m_nDescriptor, text)) {
        m_bGone.store(true);
        return false;
    }
    return true;
}

COutput& StandardOutput()
{
    static COutput output(1);
    return output;
}

COutput& StandardError()
{
    static COutput output(2);
    return output;
}

} // namespace qx17
