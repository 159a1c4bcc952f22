#include "tests/support/temporary_folder.h"

#include <cstdint>
#include <random>
#include <sstream>
#include <system_error>

namespace qx17::test {

// The user's own temporary folder (GetTempPathW's, which
// temp_directory_path gives): a folder that already exists under a name is
// never taken over, another name is tried.
CTemporaryFolder::CTemporaryFolder(const std::string& prefix)
{
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 names((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << prefix << '-' << std::hex << names();
        const std::filesystem::path candidate = parent / name.str();
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
        if (error && error != std::errc::file_exists)
            break;
    }
    if (!error)
        error = std::make_error_code(std::errc::file_exists);
    throw std::system_error(error, "can't make a temporary folder in " + parent.string());
}

} // namespace qx17::test
