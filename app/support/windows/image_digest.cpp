#include "app/support/image_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <limits>

#include "hid/windows/system_library.h"

namespace qx17 {

namespace {

// bcrypt.dll's functions, from the system folder's bcrypt.dll: it is not one
// of the system's known DLLs, so a static import would be searched for beside
// the program first.
class CBcryptDll {
public:
    // Null when the system's bcrypt.dll can't be loaded or lacks a function.
    static const CBcryptDll* Get()
    {
        static const CBcryptDll dll;
        return dll.m_bComplete ? &dll : nullptr;
    }

    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
    decltype(&::BCryptCreateHash) CreateHash = nullptr;
    decltype(&::BCryptHashData) HashData = nullptr;
    decltype(&::BCryptFinishHash) FinishHash = nullptr;
    decltype(&::BCryptDestroyHash) DestroyHash = nullptr;

private:
    CBcryptDll()
    {
        m_bComplete = m_library.Find("BCryptOpenAlgorithmProvider", OpenAlgorithmProvider)
            && m_library.Find("BCryptCloseAlgorithmProvider", CloseAlgorithmProvider)
            && m_library.Find("BCryptCreateHash", CreateHash) && m_library.Find("BCryptHashData", HashData)
            && m_library.Find("BCryptFinishHash", FinishHash) && m_library.Find("BCryptDestroyHash", DestroyHash);
    }

    CSystemLibrary m_library{L"bcrypt.dll"};
    bool m_bComplete = false;
};

} // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kDigestLength = 32;
    if (bytes.size() > std::numeric_limits<ULONG>::max())
        return {};
    const CBcryptDll* bcrypt = CBcryptDll::Get();
    if (bcrypt == nullptr)
        return {};
    std::array<UCHAR, kDigestLength> digest{};
    // The system's own provider; a hash object with a buffer of its own making.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(bcrypt->OpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = bcrypt->CreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status)) {
        // The API takes a non-const pointer but only reads the data.
        status = bcrypt->HashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
        if (BCRYPT_SUCCESS(status))
            status = bcrypt->FinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        bcrypt->DestroyHash(hash);
    }
    bcrypt->CloseAlgorithmProvider(algorithm, 0);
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
