#include "tests/support/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace qx17::test {

// mkdtemp makes the folder under a name no one else has and opens it to its
// owner alone, which no name picked here could promise in a shared /tmp.
CTemporaryFolder::CTemporaryFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "can't make a temporary folder " + pattern);
    m_path = pattern;
}

} // namespace qx17::test
