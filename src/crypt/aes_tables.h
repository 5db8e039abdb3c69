// Internal to the crypt folder and the writer's encryptor: the AES lookup tables,
// computed once per process from the field arithmetic, and the block routines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kez {

struct AesTables {
    uint8_t sbox[256];
    uint8_t invSbox[256];
    // Inverse round tables: td[0][x] packs InvMixColumns of the column (invSbox[x], 0, 0, 0)
    // with the first row in the top byte; td[n] is td[0] rotated right by 8n bits.
    uint32_t td[4][256];
    uint8_t rcon[10];
};

// The tables, built on first use (thread-safe one-time construction).
const AesTables& GetAesTables();

// Expands a 16-byte key into the 11 round keys of AES-128 (round key 0 is the key).
void AesExpandKey(const uint8_t key[16], uint8_t roundKeys[11][16]);

// InvMixColumns of one 16-byte round key, in place.
void AesInvMixColumns(uint8_t roundKey[16]);

// CBC decryption of `blocks` whole 16-byte blocks at `data` in place with the decryption
// round keys (0 = key, 1..9 converted, 10 plain), updating `iv` to the last ciphertext.
void AesDecryptCbcPortable(const uint8_t roundKeys[11][16], uint8_t iv[16], uint8_t* data, size_t blocks);
// The same with the processor's AES instructions; only when CpuHasAesExtensions().
void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t iv[16], uint8_t* data, size_t blocks);

}  // namespace kez
