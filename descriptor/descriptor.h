// Device descriptors: the per-variant values that the embedded UpdaterInfo
// documents give, and the loader that reads them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx17 {

class CResourceStore;

// A hardware variant of the controller: indexes every per-variant array.
// Each variant has its descriptor and image among the resources
// (resources/variant_resources.h), which the build checks against this count.
using DeviceVariant = int;
inline constexpr int kVariantCount = 2;

// An array with one element per variant, each `value`, so that every variant
// starts alike however many there are.
template <typename T>
constexpr std::array<T, kVariantCount> PerVariant(T value)
{
    std::array<T, kVariantCount> values{};
    values.fill(value);
    return values;
}

// Lower limits the loader applies to the descriptor's debug values; also the
// values the dialog starts with.
inline constexpr std::int32_t kMinTimeoutMs = 1000;
inline constexpr std::int32_t kMinRetryCount = 2;

// A reply holds the version bytes from byte 4 to byte 32.
inline constexpr std::int32_t kMaxVersionBytes = 29;

// One section of an image's address map, in field order (the loader reads the
// attributes in another order).
struct BinSection {
    std::uint32_t binStartAddr = 0;
    std::uint32_t size = 0;
    std::uint32_t mcuStartAddr = 0;
    std::uint32_t vidAddr = 0;
    std::uint32_t pidAddr = 0;
    std::uint32_t verAddr = 0;
    std::int32_t verLen = 0;
    std::uint32_t checksumAddr = 0;

    friend bool operator==(const BinSection&, const BinSection&) = default;
};

// The dialog's descriptor fields: one two-element array per descriptor value,
// indexed by DeviceVariant, plus the one version text that both loads write.
struct CDescriptorTable {
    std::array<std::uint32_t, kVariantCount> m_nVid = PerVariant<std::uint32_t>(0);
    std::array<std::uint32_t, kVariantCount> m_nPid = PerVariant<std::uint32_t>(0);
    std::array<std::int32_t, kVariantCount> m_nBlockCount = PerVariant<std::int32_t>(0);
    std::array<std::uint32_t, kVariantCount> m_nBinSize = PerVariant<std::uint32_t>(0);
    std::array<std::vector<BinSection>, kVariantCount> m_sections;
    std::array<std::int32_t, kVariantCount> m_nTimeout = PerVariant(kMinTimeoutMs);
    std::array<std::int32_t, kVariantCount> m_nRetryCount = PerVariant(kMinRetryCount);
    std::string m_strConfigVersion;
};

// Receives every line a core operation reports; the dialog's AddLog.
using LogSink = std::function<void(const std::wstring&)>;

// Reads the descriptor of `variant` from the store's "RT_XML" resource (its
// kVariantResourceIds entry: 129 or 131) into `table`, logging through `log`. Returns false after logging the line
// that names the first value that could not be read; the fields written before
// that step keep their new values. Variant 0 also logs its start-up message.
// Also returns false, with one line, for a section that reaches beyond the bin
// size (its size rounded up to whole 16-byte data reports, or its 2-byte ID and
// checksum fields, or its version bytes) and for sections whose version lengths
// add up to more than kMaxVersionBytes. A variant beyond kVariantCount is logged as
// a missing resource. Every load ends with libxml2's global clean-up, so loads
// are serialised here and nothing else may use libxml2 while one runs.
bool LoadDescriptor(const CResourceStore& resources, DeviceVariant variant, CDescriptorTable& table,
                    const LogSink& log);

} // namespace qx17
