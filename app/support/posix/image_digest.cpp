/*
 * Hashes the bytes in one OpenSSL call and writes the digest as hexadecimal text.
 */
#include "app/support/image_digest.h"

#include <openssl/evp.h>

namespace qx17 {

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and a leading zero is kept: 0x0A becomes "0a".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

} // namespace qx17
