/*
 * Runs the stamping tool as a separate process and checks what it leaves: exit status, captured
 * output and image file. Stamp builds the command line, Run executes it and reads the two capture
 * files back, and VerifyWithDescriptor feeds a stamped image to the updater's own loader and
 * checker, so that the tool and the updater are held to the same layout. Input files that a test
 * makes go into the fixture's folder before the tool runs.
 */
#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qx17 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::ReadBytes;
using test::ShippedDescriptorPath;
using test::SourceDir;

// The stream closes when the function returns, so the bytes are in the file before the tool is
// started; a file already there is replaced.
void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Result {
    // Stays -1 when the shell did not exit normally, for example when a signal killed it, so it
    // can't be taken for an exit code from 0 to 255.
    int status = -1;
    std::string err;
    std::string out;
};

class StampTool : public testing::Test {
protected:
    // Runs a command line through the shell with stdout and stderr captured.
    Result Run(const std::string& command) const
    {
        const fs::path out = m_dir / "stdout.txt";
        const fs::path err = m_dir / "stderr.txt";
        const int raw = std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const Bytes errBytes = ReadBytes(err);
        const Bytes outBytes = ReadBytes(out);
        result.err.assign(errBytes.begin(), errBytes.end());
        result.out.assign(outBytes.begin(), outBytes.end());
        return result;
    }

    Result Stamp(const std::string& version, const fs::path& descriptor, const fs::path& raw, const fs::path& output) const
    {
        return Run(std::string("'") + QX17_STAMP_TOOL + "' --version " + version + " '" + descriptor.string() + "' '" +
                   raw.string() + "' '" + output.string() + "'");
    }

    // googletest builds a new fixture for each test, so each has a folder of its own and finds no
    // output from another.
    const test::CTemporaryFolder m_dir{"qx17-stamp-test"};
};

// Loads `descriptor` through the updater's loader and verifies `image` with it.
std::vector<std::wstring> VerifyWithDescriptor(const fs::path& descriptor, const Bytes& image, bool& passed)
{
    // The document goes in under variant 1's resource ID and is loaded as variant 1, so
    // `descriptor` has to be that variant's.
    const Bytes xml = ReadBytes(descriptor);
    CResourceStore store;
    store.Add(kResourceTypeXml, kVariantResourceIds[1].descriptor, xml);
    CDescriptorTable table;
    std::vector<std::wstring> lines;
    auto log = [&](const std::wstring& line) { lines.push_back(line); };
    passed = LoadDescriptor(store, 1, table, log);
    if (!passed) {
        return lines;
    }
    // Drops the loader's lines, so that a caller sees the verification's alone; after a failed
    // load the loader's lines are what comes back.
    lines.clear();
    const CBinBuffer buffer(image.data(), static_cast<std::int32_t>(image.size()));
    passed = VerifyBinImage(buffer, table, 1, true, log);
    return lines;
}

TEST_F(StampTool, AStampedSmallFilePassesTheUpdatersCheck)
{
    const Bytes raw{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 0x00, 0x01};
    WriteFile(m_dir / "raw.bin", raw);
    const Result result = Stamp("02.0a", ShippedDescriptorPath(1), m_dir / "raw.bin", m_dir / "image.bin");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const Bytes image = ReadBytes(m_dir / "image.bin");
    ASSERT_EQ(image.size(), 0x20000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.begin()));
    // From byte 10 up to the trailer the image is filled with 0xFF; ASSERT ends the test at the
    // first wrong byte instead of reporting up to 131,046 of them.
    for (std::size_t i = raw.size(); i < 0x1FFF0; ++i) {
        ASSERT_EQ(image[i], 0xFF) << "padding at " << i;
    }
    // Sixteen bytes, 0x1FFF0 to 0x1FFFF; the version 02.0a is expected at 0x1FFF6 as 0x02, 0x0A.
    const Bytes trailer(image.begin() + 0x1FFF0, image.end());
    std::uint32_t sum = 0;
    // The checksum covers everything before its own two bytes at 0x1FFFE, the rest of the trailer
    // included, and keeps the low 16 bits, high byte first: a sum of 0x12345 would be stored as
    // 0x23, 0x45.
    for (std::size_t i = 0; i < 0x1FFFE; ++i) {
        sum += image[i];
    }
    EXPECT_EQ(trailer, (Bytes{0x12, 0x09, 0x00, 0x02, 0xFF, 0xFF, 0x02, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              static_cast<std::uint8_t>(sum >> 8 & 0xFF), static_cast<std::uint8_t>(sum & 0xFF)}));

    bool passed = false;
    const auto lines = VerifyWithDescriptor(ShippedDescriptorPath(1), image, passed);
    EXPECT_TRUE(passed);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Verify bin file", L"Bin version : 02.0A", L"Bin verify passed"}));
}

TEST_F(StampTool, RefusesARawFileThatReachesTheTrailer)
{
    WriteFile(m_dir / "fits.bin", Bytes(0x1FFF0, 0x5A));
    const Result fits = Stamp("01.26", ShippedDescriptorPath(0), m_dir / "fits.bin", m_dir / "fits.out");
    EXPECT_EQ(fits.status, 0) << fits.err;

    for (const std::size_t size : {std::size_t{0x1FFF1}, std::size_t{0x20000}, std::size_t{0x30000}}) {
        SCOPED_TRACE(size);
        WriteFile(m_dir / "big.bin", Bytes(size, 0x5A));
        const Result refused = Stamp("01.26", ShippedDescriptorPath(0), m_dir / "big.bin", m_dir / "big.out");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("at most 0x1FFF0 bytes fit"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(m_dir / "big.out"));
    }
}

TEST_F(StampTool, RefusesBadArgumentsAndDescriptorsWithoutWriting)
{
    WriteFile(m_dir / "raw.bin", Bytes{1, 2, 3});
    // One output path serves the refused runs, so a single check after them shows that none of
    // them wrote it.
    const fs::path out = m_dir / "out.bin";

    const Result shortVersion = Stamp("01", ShippedDescriptorPath(0), m_dir / "raw.bin", out);
    // Status 2 stands for bad arguments, 1 for an input file or descriptor that is refused.
    EXPECT_EQ(shortVersion.status, 2);
    EXPECT_NE(shortVersion.err.find("--version gives 1 bytes"), std::string::npos) << shortVersion.err;

    const Result badVersion = Stamp("1.26", ShippedDescriptorPath(0), m_dir / "raw.bin", out);
    EXPECT_EQ(badVersion.status, 2);

    const Result missing = Stamp("01.26", ShippedDescriptorPath(0), m_dir / "absent.bin", out);
    EXPECT_EQ(missing.status, 1);

    // A checksum placed past the image's end.
    std::string xml;
    {
        const Bytes shipped = ReadBytes(ShippedDescriptorPath(0));
        xml.assign(shipped.begin(), shipped.end());
    }
    const std::string from = "checksumAddr=\"0x1FFFE\"";
    ASSERT_NE(xml.find(from), std::string::npos);
    // The two-byte checksum would now take 0x1FFFF and 0x20000, one past the last byte of the
    // 0x20000-byte image. The ASSERT comes first because replace throws when it is given npos.
    xml.replace(xml.find(from), from.size(), "checksumAddr=\"0x1FFFF\"");
    WriteFile(m_dir / "outside.xml", Bytes(xml.begin(), xml.end()));
    const Result outside = Stamp("01.26", m_dir / "outside.xml", m_dir / "raw.bin", out);
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("outside"), std::string::npos) << outside.err;

    WriteFile(m_dir / "broken.xml", Bytes{'<', 'x', '/', '>'});
    const Result broken = Stamp("01.26", m_dir / "broken.xml", m_dir / "raw.bin", out);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("Can't read config version"), std::string::npos) << broken.err;

    EXPECT_FALSE(fs::exists(out));

    const Result usage = Run(std::string("'") + QX17_STAMP_TOOL + "'");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("Usage: qx17-stamp"), std::string::npos);
    const Result help = Run(std::string("'") + QX17_STAMP_TOOL + "' --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: qx17-stamp"), std::string::npos);
}

TEST_F(StampTool, TheScriptRegeneratesTheShippedImagesByteForByte)
{
    const Result result = Run("'" + (SourceDir() / "scripts" / "make-placeholder-images.sh").string() + "' '" +
                              QX17_STAMP_TOOL + "' '" + m_dir.Path().string() + "'");
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"variant0.bin", "variant1.bin"}) {
        SCOPED_TRACE(name);
        const Bytes shipped = ReadBytes(SourceDir() / "resources" / "firmware" / name);
        const Bytes regenerated = ReadBytes(m_dir / name);
        // Has to hold before the first 56 bytes are taken below; a missing or short file would put
        // that iterator out of range.
        ASSERT_EQ(shipped.size(), 0x20000u);
        EXPECT_TRUE(shipped == regenerated);
        // The placeholder says what it is.
        const std::string head(shipped.begin(), shipped.begin() + 56);
        EXPECT_EQ(head, "QX17 PLACEHOLDER FIRMWARE - replace with the real image\n");
    }
}

} // namespace
} // namespace qx17
