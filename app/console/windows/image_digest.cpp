#include "app/console/image_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <limits>

namespace qx17 {

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kDigestLength = 32;
    if (bytes.size() > std::numeric_limits<ULONG>::max())
        return {};
    std::array<UCHAR, kDigestLength> digest{};
    // The system's own provider; a hash object with a buffer of its own making.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status)) {
        // The API takes a non-const pointer but only reads the data.
        status = ::BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
        if (BCRYPT_SUCCESS(status))
            status = ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const UCHAR byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

} // namespace qx17
