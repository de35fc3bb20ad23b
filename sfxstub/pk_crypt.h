// Traditional PKWARE encryption (the "ZipCrypto" of the ZIP application
// note, section 6.1), decryption side only: the self-extractor never writes
// encrypted entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::sfx {

// Size of the encryption header in front of an encrypted entry's data; it
// counts in the entry's compressed size.
inline constexpr size_t kCryptHeaderSize = 12;

// The three 32-bit keys of the cipher. Each decrypted byte feeds back into
// the keys, so one instance decrypts one entry's bytes in order.
class TPkDecryptor {
public:
    // Keys initialised from the password bytes (taken as they are).
    explicit TPkDecryptor(const std::string& password);

    uint8_t DecryptByte(uint8_t cipher);
    void Decrypt(uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i) data[i] = DecryptByte(data[i]);
    }

private:
    void UpdateKeys(uint8_t plain);

    uint32_t key0_ = 0x12345678;
    uint32_t key1_ = 0x23456789;
    uint32_t key2_ = 0x34567890;
};

// The byte the last header byte must decrypt to. The check byte is the high
// byte of the CRC-32, except that a writer that streams the entry (flag
// bit 3, sizes and CRC in a data descriptor) does not know the CRC yet and
// uses the high byte of the DOS modification time instead; Info-ZIP's
// "zip -P" always writes that form.
uint8_t PasswordCheckByte(uint16_t flags, uint32_t crc32, uint16_t dosTime);

// Decrypts the 12-byte header with a fresh key state for password and
// compares its last byte. On success *decryptor holds the state that
// decrypts the data that follows the header.
bool CheckPassword(const std::string& password, const uint8_t (&header)[kCryptHeaderSize], uint8_t checkByte,
                   TPkDecryptor* decryptor);

}  // namespace qm::sfx
