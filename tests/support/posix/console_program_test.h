// What the tests of the console program's runs share: a folder of the test's
// own for the fault script, the program's standard error and what it writes,
// and the program started against the simulated controller.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/temporary_folder.h"

namespace qx17::test::cli {

class ConsoleProgramTest : public ::testing::Test {
protected:
    // The folder's name begins with `prefix` (CTemporaryFolder).
    explicit ConsoleProgramTest(const std::string& prefix) : m_dir(prefix) {}

    std::filesystem::path Path(const std::string& name) const { return m_dir / name; }
    // What the program last started wrote to its standard error.
    std::string Err() const { return ReadFile(Path("stderr.txt")); }

    // The settings (NAME=value words) that pick the simulated controller with
    // `script`, written into the folder, as its fault script.
    std::vector<std::string> Simulated(const std::string& script) const
    {
        const std::filesystem::path path = Path("script.txt");
        std::ofstream(path) << script;
        return {"QX17_DEVICE=simulated", "QX17_SIM_SCRIPT=" + path.string()};
    }

    std::unique_ptr<CChild> Start(const std::string& script, const std::vector<std::string>& arguments) const
    {
        return std::make_unique<CChild>(Simulated(script), arguments, Path("stderr.txt"));
    }

private:
    const CTemporaryFolder m_dir;
};

} // namespace qx17::test::cli
