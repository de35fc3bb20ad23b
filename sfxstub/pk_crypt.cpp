// Traditional PKWARE decryption.
//
// Format notes. The cipher is a stream cipher driven by three 32-bit keys.
// Key 0 and key 2 are updated with the CRC-32 step function (one table
// lookup per byte, the same polynomial as the ZIP checksum), key 1 with a
// linear congruence over the low byte of key 0. The keystream byte comes
// from key 2 only: t = (key2 | 2) & 0xFFFF; byte = (t * (t ^ 1)) >> 8.
// Each *plain* byte is fed back, so decryption must update the keys with
// the byte it just produced, never with the cipher byte.
//
// The 12-byte header is random bytes encrypted with the password's keys;
// only its last byte is known to the reader, which makes the password
// check a one-byte test: a wrong password passes it once in 256 tries, and
// only the CRC-32 of the decoded data tells such a password apart.
#include "sfxstub/pk_crypt.h"

#include <array>

#include "zipengine/zip_layout.h"

namespace qm::sfx {
namespace {

// CRC-32 table (reflected polynomial 0xEDB88320), built once.
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// One CRC-32 step: the running value c advanced by byte b.
inline uint32_t CrcStep(uint32_t c, uint8_t b) { return CrcTable()[(c ^ b) & 0xFF] ^ (c >> 8); }

}  // namespace

TPkDecryptor::TPkDecryptor(const std::string& password) {
    for (char ch : password) UpdateKeys(static_cast<uint8_t>(ch));
}

void TPkDecryptor::UpdateKeys(uint8_t plain) {
    key0_ = CrcStep(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = CrcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t TPkDecryptor::DecryptByte(uint8_t cipher) {
    // Unsigned 32-bit product: two 16-bit values promoted to int would overflow.
    const uint32_t t = (key2_ | 2) & 0xFFFF;
    uint8_t plain = cipher ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    UpdateKeys(plain);
    return plain;
}

uint8_t PasswordCheckByte(uint16_t flags, uint32_t crc32, uint16_t dosTime) {
    if (flags & zip::kFlagDataDescriptor) return static_cast<uint8_t>(dosTime >> 8);
    return static_cast<uint8_t>(crc32 >> 24);
}

bool CheckPassword(const std::string& password, const uint8_t (&header)[kCryptHeaderSize], uint8_t checkByte,
                   TPkDecryptor* decryptor) {
    TPkDecryptor keys(password);
    uint8_t plain[kCryptHeaderSize];
    for (size_t i = 0; i < kCryptHeaderSize; ++i) plain[i] = keys.DecryptByte(header[i]);
    if (plain[kCryptHeaderSize - 1] != checkByte) return false;
    *decryptor = keys;
    return true;
}

}  // namespace qm::sfx
