// Which HID platform the environment selects, and what a bad setting says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/assembly/platform_choice.h"
#include "hid/hid_device.h"
#include "descriptor/string_util.h"
#include "sim/script_file.h"
#include "tests/support/environment.h"
#include "tests/support/temporary_folder.h"

namespace qx17 {
namespace {

using CScopedEnv = test::CScopedVariable;

// Each of the two settings is set up and tried afresh, and both must give a usable platform that
// isn't marked as simulated, with no message.
TEST(PlatformChoice, UnsetOrEmptyMeansTheSystemsDevices)
{
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        CScopedEnv device("QX17_DEVICE", value);
        const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
        EXPECT_NE(choice.platform, nullptr);
        EXPECT_FALSE(choice.simulated);
        EXPECT_EQ(choice.error, "");
    }
}

TEST(PlatformChoice, UnknownKindIsRefusedNamingTheAcceptedValues)
{
    // Only the capital S differs from the accepted value, so the refusal shows that the match is
    // case-sensitive.
    CScopedEnv device("QX17_DEVICE", "Simulated");
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    EXPECT_EQ(choice.platform, nullptr);
    // find() is case-sensitive too, so the typed 'Simulated' and the accepted 'simulated' must
    // each stand in the message; neither can pass for the other.
    EXPECT_NE(choice.error.find("'Simulated'"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("'simulated'"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("unset"), std::string::npos) << choice.error;
}

TEST(PlatformChoice, SimulatedWithoutScriptFindsAController)
{
    CScopedEnv device("QX17_DEVICE", "simulated");
    // Cleared on purpose: a script set in the shell that runs the tests would otherwise decide
    // which controller is found.
    CScopedEnv script("QX17_SIM_SCRIPT", std::nullopt);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    // Asserted before the platform is used, so that a refusal ends the test with its message
    // instead of handing a null platform to the link.
    ASSERT_EQ(choice.error, "");
    ASSERT_NE(choice.platform, nullptr);
    EXPECT_TRUE(choice.simulated);

    CHIDDevice link(choice.platform);
    EXPECT_TRUE(link.Open(0x1209, 0x0001, 1000));
}

TEST(PlatformChoice, SimulatedScriptIsReadFromTheNamedFile)
{
    const test::CTemporaryFolder folder("qx17-platform-choice");
    const std::string path = (folder / "script.txt").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the choice reads it.
    std::ofstream(path) << "variant 1\n";
    CScopedEnv device("QX17_DEVICE", "simulated");
    CScopedEnv script("QX17_SIM_SCRIPT", path);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    ASSERT_EQ(choice.error, "");
    CHIDDevice link(choice.platform);
    // This product id opens when there is no script, so its absence, with 0x0002 present, proves
    // that the file's "variant 1" took effect.
    EXPECT_FALSE(link.Open(0x1209, 0x0001, 1000));
    EXPECT_TRUE(link.Open(0x1209, 0x0002, 1000));
}

// A fault script named by a person can be anything. Every case ends in one line
// that names the setting, the path and what is wrong. (Devices, pipes and files
// that can't be read: posix/bad_script_file_test.cpp.)
struct BadScript {
    // Becomes the end of the test's name, so it must be unique and hold only characters that
    // GoogleTest allows there.
    const char* name;
    // Makes the file in `dir` and returns the path to set.
    std::function<std::string(const std::filesystem::path& dir)> make;
    // Looked for anywhere in the message, so it need not be the whole of it.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
void PrintTo(const BadScript& c, std::ostream* out)
{
    *out << c.name;
}

class PlatformChoiceBadScript : public testing::TestWithParam<BadScript> {
protected:
    const test::CTemporaryFolder m_dir{"qx17-choice"};
};

// Binary mode keeps Windows from widening "\n", so sizes and offsets in the file are exactly those
// of `bytes`, zero bytes included.
std::string Written(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST_P(PlatformChoiceBadScript, IsRefusedInOneLine)
{
    const BadScript& c = GetParam();
    const std::string path = c.make(m_dir.Path());
    CScopedEnv device("QX17_DEVICE", "simulated");
    CScopedEnv script("QX17_SIM_SCRIPT", path);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    EXPECT_EQ(choice.platform, nullptr);
    EXPECT_FALSE(choice.simulated);
    // rfind with position 0 can match only at the start, so this means "begins with".
    EXPECT_EQ(choice.error.rfind("QX17_SIM_SCRIPT", 0), 0U) << choice.error;
    // Looked for in its quoted form, as a path that quoting escapes or cuts would not be found
    // raw.
    EXPECT_NE(choice.error.find(QuoteForMessage(path, 256)), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find(c.reason), std::string::npos) << choice.error;
    EXPECT_EQ(choice.error.find('\n'), std::string::npos) << choice.error;
}

// In NotText the literal is split because \x7f would otherwise take the E as a further hex digit,
// and the length 9 keeps the zeros: 7f, E, L, F, 02, 01, 01 fill offsets 0 to 6, so the first zero
// is at 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformChoiceBadScript,
    testing::Values(
        BadScript{"Directory", [](const auto& dir) { return dir.string(); }, "it is a directory"},
        BadScript{"Huge",
                  [](const auto& dir) {
                      // One byte over the limit, and all of it a comment, so that only the size
                      // can be the reason.
                      return Written(dir / "huge.txt", std::string(kMaxFaultScriptBytes + 1, '#'));
                  },
                  "larger than 1 MiB"},
        BadScript{"NotText",
                  [](const auto& dir) { return Written(dir / "program", std::string("\x7f" "ELF\x02\x01\x01\0\0", 9)); },
                  "not a text file (a zero byte at offset 7)"},
        BadScript{"WrongStatement",
                  [](const auto& dir) { return Written(dir / "bad.txt", "# fine\nerase refuze\n"); },
                  "line 2: unknown action 'refuze'"}),
    [](const testing::TestParamInfo<BadScript>& p) { return std::string(p.param.name); });

TEST(PlatformChoice, AScriptOfTheLargestSizeIsStillRead)
{
    const std::string path = testing::TempDir() + "qx17-platform-choice-largest.script";
    std::string text = "variant 1\n";
    // Keeps the 10 bytes of the first line and pads after them, so opening 0x0002 below shows that
    // the statement was still read.
    text.resize(kMaxFaultScriptBytes, '#'); // one long comment up to the limit
    std::ofstream(path, std::ios::binary) << text;
    CScopedEnv device("QX17_DEVICE", "simulated");
    CScopedEnv script("QX17_SIM_SCRIPT", path);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    ASSERT_EQ(choice.error, "");
    CHIDDevice link(choice.platform);
    EXPECT_TRUE(link.Open(0x1209, 0x0002, 1000));
    std::filesystem::remove(path);
}

// What a person typed goes back into the message escaped and cut, so that the
// error stays one line and can't drive the terminal.
TEST(PlatformChoice, AnOddOrHugeValueIsShownEscapedAndCut)
{
    // Long, within what Windows keeps of a variable (32767 characters).
    CScopedEnv device("QX17_DEVICE", "sim\x1b[2J\nulated" + std::string(20000, 'x'));
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    EXPECT_EQ(choice.platform, nullptr);
    // The doubled backslashes stand for single ones: the message shows the escape byte as the four
    // characters \x1b and the newline as \x0a.
    EXPECT_NE(choice.error.find("QX17_DEVICE='sim\\x1b[2J\\x0aulatedxx"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("...'"), std::string::npos) << choice.error;
    // Bounds the whole message, though the value alone is over 20000 characters.
    EXPECT_LT(choice.error.size(), 300U);
    EXPECT_EQ(choice.error.find('\n'), std::string::npos);
    EXPECT_EQ(choice.error.find('\x1b'), std::string::npos);
}

} // namespace
} // namespace qx17
