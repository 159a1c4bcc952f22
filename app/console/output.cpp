#include "app/console/output.h"

namespace qx17 {

bool COutput::Write(std::string_view text)
{
    if (m_bGone.load())
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), m_file) == text.size();
    if (std::fflush(m_file) != 0 || !written) {
        // What stdio still holds would only fail again at the next flush.
        std::clearerr(m_file);
        m_bGone.store(true);
        return false;
    }
    return true;
}

COutput& StandardOutput()
{
    static COutput output(stdout);
    return output;
}

COutput& StandardError()
{
    static COutput output(stderr);
    return output;
}

} // namespace qx17
