/*
 * Gives tests whole files as text or bytes, and each variant's shipped descriptor and image in two
 * forms: the embedded bytes and the path of the source tree's copy. Both forms check the variant
 * first, then either look the resource up in the embedded store or build a path below the folder
 * named by the environment. Plain reads turn a missing file into empty content, while source tree
 * reads and embedded lookups throw.
 */
#include "tests/support/files.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace qx17::test {
namespace {

// An unknown variant throws std::out_of_range, which a handler for std::runtime_error doesn't
// catch; a resource missing from the store throws the latter.
const VariantResourceIds& Checked(DeviceVariant variant)
{
    const VariantResourceIds* ids = ResourceIdsOf(variant);
    if (ids == nullptr)
        throw std::out_of_range("no variant " + std::to_string(variant));
    return *ids;
}

// The result is a view of the entry's bytes, not a copy. An entry that is found but has no bytes
// counts as missing.
std::span<const std::uint8_t> Embedded(std::string_view type, int id, DeviceVariant variant)
{
    const CResourceStore::Entry* entry = CResourceStore::Embedded().Find(type, id);
    if (entry == nullptr || !entry->bytes)
        throw std::runtime_error("the embedded " + std::string(type) + " of variant " + std::to_string(variant) +
                                 " is missing");
    return *entry->bytes;
}

// resources/firmware/variant0.bin and its kind.
std::filesystem::path SourceCopy(const char* folder, DeviceVariant variant, const char* extension)
{
    // Called only for its exception. Variant 1 with "firmware" and ".bin" then gives
    // resources/firmware/variant1.bin; whether that file exists is not checked.
    Checked(variant);
    return SourceDir() / "resources" / folder / ("variant" + std::to_string(variant) + extension);
}

} // namespace

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are on disk, so contents compare byte for byte.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    const std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb" gives "a", "" and "b"; an empty text gives no lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::filesystem::path SourceDir()
{
    const char* root = std::getenv("QX17_SOURCE_DIR");
    if (root == nullptr || *root == '\0')
        throw std::runtime_error("QX17_SOURCE_DIR is not set: run the test through CTest, or set it to the source tree");
    return root;
}

std::string ReadSourceFile(const std::filesystem::path& relative)
{
    const std::filesystem::path path = SourceDir() / relative;
    std::ifstream in(path, std::ios::binary);
    // Checked before reading, since the iterators would turn a failed open into an empty string.
    if (!in)
        throw std::runtime_error("can't read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ShippedDescriptor(DeviceVariant variant)
{
    const std::span<const std::uint8_t> bytes = Embedded(kResourceTypeXml, Checked(variant).descriptor, variant);
    // The explicit length keeps any zero bytes from ending the string early.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> ShippedImageBytes(DeviceVariant variant)
{
    return Embedded(kResourceTypeBin, Checked(variant).image, variant);
}

std::string ShippedImage(DeviceVariant variant)
{
    const std::span<const std::uint8_t> bytes = ShippedImageBytes(variant);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::filesystem::path ShippedDescriptorPath(DeviceVariant variant)
{
    return SourceCopy("descriptors", variant, ".xml");
}

std::filesystem::path ShippedImagePath(DeviceVariant variant)
{
    return SourceCopy("firmware", variant, ".bin");
}

} // namespace qx17::test
