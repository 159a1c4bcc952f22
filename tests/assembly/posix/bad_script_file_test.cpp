// Fault scripts that only a POSIX system can name: a device that never ends, a
// pipe without a writer, a file the user may not read, a path that does not
// exist. Each is refused in one line, at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "app/assembly/platform_choice.h"
#include "tests/support/environment.h"
#include "tests/support/temporary_folder.h"

namespace qx17 {
namespace {

struct SpecialScript {
    const char* name;
    // Makes the file in `dir` and returns the path to set.
    std::function<std::string(const std::filesystem::path& dir)> make;
    const char* reason;
};

void PrintTo(const SpecialScript& c, std::ostream* out)
{
    *out << c.name;
}

class PlatformChoiceSpecialScript : public testing::TestWithParam<SpecialScript> {
protected:
    void SetUp() override
    {
        // Open to the ordinary user that reads the files (see ChooseWithin).
        namespace fs = std::filesystem;
        fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                          | fs::perms::others_read | fs::perms::others_exec);
    }
    const test::CTemporaryFolder m_dir{"qx17-choice"};
};

// The choice on a thread of its own: a read that waits for ever (a pipe
// without writer) fails the test instead of hanging it, and is then released.
// The thread reaches files as an ordinary user would, also when the tests run
// as root: Linux keeps a file-system user per thread, and leaving 0 drops the
// right to read every file.
HidPlatformChoice ChooseWithin(std::chrono::seconds limit, const std::string& path)
{
    std::promise<HidPlatformChoice> promise;
    std::future<HidPlatformChoice> result = promise.get_future();
    std::thread chooser([&promise] {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0)
            ::setfsuid(kNobody);
        promise.set_value(ChooseHidPlatformFromEnvironment());
    });
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path << " did not end";
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    chooser.join();
    return result.get();
}

TEST_P(PlatformChoiceSpecialScript, IsRefusedInOneLineWithoutWaiting)
{
    const SpecialScript& c = GetParam();
    const std::string path = c.make(m_dir.Path());
    test::CScopedVariable device("QX17_DEVICE", "simulated");
    test::CScopedVariable script("QX17_SIM_SCRIPT", path);
    const HidPlatformChoice choice = ChooseWithin(std::chrono::seconds(10), path);
    EXPECT_EQ(choice.platform, nullptr);
    EXPECT_EQ(choice.error, "QX17_SIM_SCRIPT: can't read the fault script '" + path + "': " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformChoiceSpecialScript,
    testing::Values(
        SpecialScript{"Missing", [](const auto& dir) { return (dir / "missing.txt").string(); },
                      "No such file or directory"},
        SpecialScript{"Unreadable",
                      [](const auto& dir) {
                          const std::string path = (dir / "locked.txt").string();
                          std::ofstream(path) << "erase refuse\n";
                          std::filesystem::permissions(path, std::filesystem::perms::none);
                          return path;
                      },
                      "Permission denied"},
        SpecialScript{"EndlessDevice", [](const auto&) { return std::string("/dev/zero"); },
                      "it is not a regular file"},
        SpecialScript{"PipeWithoutWriter",
                      [](const auto& dir) {
                          const std::string path = (dir / "fifo").string();
                          EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                          return path;
                      },
                      "it is not a regular file"}),
    [](const testing::TestParamInfo<SpecialScript>& p) { return std::string(p.param.name); });

} // namespace
} // namespace qx17
