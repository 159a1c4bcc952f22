// A folder of a test's own under the system's temporary folder, removed with
// everything in it when the object goes: no test leaves files behind, and no
// two tests, nor two runs of one test at once, share a folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace qx17::test {

class CTemporaryFolder {
public:
    // The folder's name begins with `prefix`, so that a folder left behind by
    // a test that was killed says whose it was. Throws std::system_error when
    // no folder can be made.
    explicit CTemporaryFolder(const std::string& prefix = "qx17-test");
    // Removes the folder and what it holds; what can't be removed is left.
    ~CTemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace qx17::test
