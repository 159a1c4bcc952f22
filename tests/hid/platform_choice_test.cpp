// Which HID platform the environment selects, and what a bad setting says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "hid/hid_device.h"
#include "tests/support/environment.h"

namespace qx17 {
namespace {

// Sets or clears one variable for the test's duration and restores it after.
class CScopedEnv {
public:
    // The old value is copied before anything changes, because setting or clearing the variable
    // may invalidate the pointer that getenv returned. A nullopt value removes the variable, while
    // an empty string is passed on to SetVariable as a value of its own.
    CScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            test::SetVariable(name, value->c_str());
        else
            test::ClearVariable(name);
    }
    ~CScopedEnv()
    {
        if (m_old)
            test::SetVariable(m_name, m_old->c_str());
        else
            test::ClearVariable(m_name);
    }
    // A copy would restore the variable a second time, possibly after a later change to it.
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the tests here pass string
    // literals.
    const char* m_name;
    // Stays nullopt if the variable was not set, so that the destructor clears it rather than
    // leaving it empty.
    std::optional<std::string> m_old;
};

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
    // Differs from the accepted word only in its capital S. The searches below are case-sensitive,
    // so the message has to quote both the value given and the one accepted.
    CScopedEnv device("QX17_DEVICE", "Simulated");
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    EXPECT_EQ(choice.platform, nullptr);
    EXPECT_NE(choice.error.find("'Simulated'"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("'simulated'"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("unset"), std::string::npos) << choice.error;
}

TEST(PlatformChoice, SimulatedWithoutScriptFindsAController)
{
    CScopedEnv device("QX17_DEVICE", "simulated");
    // Clears any script set in the environment the tests run in, which would otherwise decide what
    // is simulated.
    CScopedEnv script("QX17_SIM_SCRIPT", std::nullopt);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    ASSERT_EQ(choice.error, "");
    ASSERT_NE(choice.platform, nullptr);
    EXPECT_TRUE(choice.simulated);

    CHIDDevice link(choice.platform);
    EXPECT_TRUE(link.Open(0x1209, 0x0001, 1000));
}

TEST(PlatformChoice, SimulatedScriptIsReadFromTheNamedFile)
{
    const std::string path = testing::TempDir() + "qx17-platform-choice.script";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the choice reads it.
    std::ofstream(path) << "variant 1\n";
    CScopedEnv device("QX17_DEVICE", "simulated");
    CScopedEnv script("QX17_SIM_SCRIPT", path);
    const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
    ASSERT_EQ(choice.error, "");
    CHIDDevice link(choice.platform);
    // Variant 1 answers to product 0x0002, so the search for 0x0001, which succeeds without a
    // script, fails here. That shows the file was really used.
    EXPECT_FALSE(link.Open(0x1209, 0x0001, 1000));
    EXPECT_TRUE(link.Open(0x1209, 0x0002, 1000));
}

TEST(PlatformChoice, UnreadableOrBadScriptIsAnError)
{
    CScopedEnv device("QX17_DEVICE", "simulated");
    {
        // Each block's script setting is undone at its closing brace, while the device setting
        // lasts for the whole test.
        CScopedEnv script("QX17_SIM_SCRIPT", "/nonexistent/qx17.script");
        const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
        EXPECT_EQ(choice.platform, nullptr);
        EXPECT_NE(choice.error.find("/nonexistent/qx17.script"), std::string::npos) << choice.error;
    }
    {
        // This path names a directory, so there is no script text to read; any non-empty error
        // will do.
        CScopedEnv script("QX17_SIM_SCRIPT", testing::TempDir());
        const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
        EXPECT_EQ(choice.platform, nullptr);
        EXPECT_NE(choice.error, "");
    }
    {
        const std::string path = testing::TempDir() + "qx17-platform-choice-bad.script";
        std::ofstream(path) << "erase refuze\n";
        CScopedEnv script("QX17_SIM_SCRIPT", path);
        const HidPlatformChoice choice = ChooseHidPlatformFromEnvironment();
        EXPECT_EQ(choice.platform, nullptr);
        EXPECT_NE(choice.error.find("line 1"), std::string::npos) << choice.error;
    }
}

} // namespace
} // namespace qx17
