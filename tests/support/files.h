// Files the tests read: any file whole, the source tree's own files (found
// through QX17_SOURCE_DIR, which CTest gives every test), and the shipped
// descriptors and images, as the programs carry them embedded and as the
// source tree holds them for tools that read files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"

namespace qx17::test {

// The whole file; empty when it is missing or can't be read (an output the
// program under test has not written, or not yet).
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
// `text` cut at its newlines, without them; a last line without one counts.
std::vector<std::string> Lines(const std::string& text);

// The source tree's top folder. Throws std::runtime_error when
// QX17_SOURCE_DIR is not set, as when a test program is started by hand
// without it.
std::filesystem::path SourceDir();
// A file of the source tree, whole. Throws std::runtime_error, naming it,
// when it can't be read: a test must not go on with an empty file it expected.
std::string ReadSourceFile(const std::filesystem::path& relative);

// A variant's descriptor and image as the programs carry them (the embedded
// store). Throws std::runtime_error when the store lacks them.
std::string ShippedDescriptor(DeviceVariant variant);
std::span<const std::uint8_t> ShippedImageBytes(DeviceVariant variant);
// The same image as text, to compare with a file a program wrote.
std::string ShippedImage(DeviceVariant variant = 0);

// The source tree's copies, from which the programs embed theirs.
std::filesystem::path ShippedDescriptorPath(DeviceVariant variant);
std::filesystem::path ShippedImagePath(DeviceVariant variant);

} // namespace qx17::test
