// The console program's outputs and record files where they really end up: a
// pipe whose reader has left, a full device, a FIFO, a directory, a file left
// with a cut-off line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/console/output.h"
#include "app/console/record_file.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace qx17 {
namespace {

using test::ReadFile;

class ConsoleFilesTest : public ::testing::Test {
protected:
    std::filesystem::path Path(const std::string& name) const { return m_dir / name; }

private:
    const test::CTemporaryFolder m_dir{"qx17-files"};
};

TEST_F(ConsoleFilesTest, AnOutputWhoseReaderLeftIsGoneAndStaysGone)
{
    // The program ignores SIGPIPE from its first line; so does this test.
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* writer = ::fdopen(ends[1], "w");
    ASSERT_NE(writer, nullptr);
    COutput output(::fileno(writer));
    EXPECT_TRUE(output.Write("first line\n"));
    EXPECT_FALSE(output.Gone());
    ::close(ends[0]);
    EXPECT_FALSE(output.Write("the reader has left\n"));
    EXPECT_TRUE(output.Gone());
    EXPECT_FALSE(output.Write("dropped\n"));
    std::fclose(writer);

    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    COutput disk(::fileno(full));
    EXPECT_FALSE(disk.Write("no room\n"));
    EXPECT_TRUE(disk.Gone());
    std::fclose(full);
}

TEST_F(ConsoleFilesTest, ARecordFileIsARegularFileAndNothingElse)
{
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(Path("directory"));
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : {Case{Path("fifo").string(), "it is not a regular file"},
                          Case{"/dev/null", "it is not a regular file"},
                          Case{Path("directory").string(), "Is a directory"},
                          Case{Path("missing/units.jsonl").string(), "No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        // A FIFO nobody reads must be refused at once, not wait for a reader.
        auto opening = std::async(std::launch::async, [&c] {
            std::string error;
            const bool opened = CRecordFile::Open(c.path, error) != nullptr;
            return std::make_pair(opened, error);
        });
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [opened, error] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ConsoleFilesTest, RecordsAreAppendedWholeAndAFragmentGetsALineOfItsOwn)
{
    const std::filesystem::path path = Path("units.jsonl");
    std::string error;
    {
        auto file = CRecordFile::Open(path.string(), error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_FALSE(file->FragmentEnded());
        EXPECT_TRUE(file->Append("{\"unit\":1}\n", error)) << error;
    }
    EXPECT_EQ(ReadFile(path), "{\"unit\":1}\n");

    // What a crash or an older program may have left: a line cut off.
    std::ofstream(path, std::ios::app) << "{\"unit\":2,\"sta";
    auto file = CRecordFile::Open(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(file->FragmentEnded());
    EXPECT_TRUE(file->Append("{\"unit\":3}\n", error)) << error;
    EXPECT_EQ(ReadFile(path), "{\"unit\":1}\n{\"unit\":2,\"sta\n{\"unit\":3}\n");
}

} // namespace
} // namespace qx17
