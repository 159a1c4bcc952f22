#include "app/console/log_file.h"

namespace qx17 {

std::unique_ptr<CLogFile> CLogFile::Open(const std::string& path, std::string& error)
{
    // Several runs may send their logs to one file: each line goes to its end whole.
    std::unique_ptr<CRegularFile> file = CRegularFile::Open(path, CRegularFile::Use::Shared, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<CLogFile>(new CLogFile(std::move(file)));
}

bool CLogFile::Write(std::string_view text)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_strFailure.empty())
            return false;
    }
    std::string error;
    if (m_file->Append(text, error))
        return true;
    {
        const std::lock_guard lock(m_mutex);
        m_strFailure = error.empty() ? "it could not be written" : error;
    }
    if (m_told)
        m_told(error);
    return false;
}

std::string CLogFile::Failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_strFailure;
}

} // namespace qx17
