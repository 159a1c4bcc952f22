// Loading a variant's firmware image from the resource store, and verifying it
// against the variant's descriptor.
#pragma once

#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx17 {

// Fills `buffer` from the store's "RT_BIN" resource of `variant` (its
// kVariantResourceIds entry: 130 or 132).
// Returns false, after one log line, only when the resource is missing or can't
// be loaded.
bool LoadBinImage(const CResourceStore& resources, DeviceVariant variant, CBinBuffer& buffer, const LogSink& log);

// Checks size, vendor and product ID, each section's checksum, and collects the
// version bytes; logs "Verify bin file", at most one error line, and with
// `debug` the version line. Returns true when every check passed, false after
// the first failed check. Never reads outside the buffer, whatever the
// descriptor says: a field or checksummed range that would reach past the
// buffer's end fails the check where it would be read, with the line
// "Error : Section <i> <vidAddr|pidAddr|checksumAddr|binStartAddr|verAddr>
// 0x<offset>, length <n>, is outside the bin file of 0x<size> bytes".
bool VerifyBinImage(const CBinBuffer& buffer, const CDescriptorTable& table, DeviceVariant variant, bool debug,
                    const LogSink& log);

// The version the image carries, as the debug line of VerifyBinImage shows it
// ("01.26"), for an image that passed VerifyBinImage; empty for an unknown
// variant.
std::wstring BinImageVersionText(const CBinBuffer& buffer, const CDescriptorTable& table, DeviceVariant variant);

// Each section's checksum as the image stores it, for an image that passed
// VerifyBinImage; empty for an unknown variant.
std::vector<std::uint16_t> BinImageChecksums(const CBinBuffer& buffer, const CDescriptorTable& table,
                                             DeviceVariant variant);

} // namespace qx17
