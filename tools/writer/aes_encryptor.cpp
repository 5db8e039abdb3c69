// A plain byte-oriented AES-128 cipher: the writer encrypts little data in tests and
// tools, so clarity wins over speed here.
#include "writer/aes_encryptor.h"

#include <cstring>

#include "crypt/aes_decryptor.h"
#include "crypt/aes_tables.h"
#include "crypt/key_derivation.h"

namespace kez {

namespace {

// Multiplies by 2 in the AES field: shift left and, when the top bit fell off, XOR 0x1B; 0x80
// gives 0x1B.
inline uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// The state is column-major, with byte r of column c at 4c + r. Round key 0 is added first, then
// come ten rounds, the last without MixColumns.
void EncryptBlock(const uint8_t roundKeys[11][16], const uint8_t* sbox, uint8_t state[16]) {
    for (int i = 0; i < 16; i++) state[i] ^= roundKeys[0][i];
    for (int round = 1; round <= 10; round++) {
        uint8_t shifted[16];
        // SubBytes and ShiftRows: byte (row r, column c) sits at 4c + r and moves left by r.
        for (int c = 0; c < 4; c++) {
            for (int r = 0; r < 4; r++) shifted[4 * c + r] = sbox[state[4 * ((c + r) % 4) + r]];
        }
        if (round != 10) {
            for (int c = 0; c < 4; c++) {
                const uint8_t* a = shifted + 4 * c;
                uint8_t* out = state + 4 * c;
                // MixColumns via the XOR of all four bytes: each output is a[r] ^ all ^ 2·(a[r] ^
                // a[r+1]), which equals the 2,3,1,1 matrix row.
                const uint8_t all = static_cast<uint8_t>(a[0] ^ a[1] ^ a[2] ^ a[3]);
                for (int r = 0; r < 4; r++) {
                    out[r] = static_cast<uint8_t>(a[r] ^ all ^ XTime(static_cast<uint8_t>(a[r] ^ a[(r + 1) % 4])));
                }
            }
        } else {
            std::memcpy(state, shifted, 16);
        }
        for (int i = 0; i < 16; i++) state[i] ^= roundKeys[round][i];
    }
}

}  // namespace

AesEncryptor::AesEncryptor() {
    std::memset(roundKeys_, 0, sizeof(roundKeys_));
    std::memset(iv_, 0, sizeof(iv_));
}

AesEncryptor::~AesEncryptor() {
    SecureWipe(roundKeys_, sizeof(roundKeys_));
    SecureWipe(iv_, sizeof(iv_));
}

void AesEncryptor::Init(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv) {
    std::memmove(iv_, iv.data(), 16);
    // Expands the 16-byte key into the 11 round keys that EncryptBlock uses.
    AesExpandKey(key.data(), roundKeys_);
}

bool AesEncryptor::InitFromPassword(std::string_view password, std::span<const uint8_t> salt, bool handsOff,
                                    KeyCache& cache) {
    AesDecryptor keyed;
    // Derives the key and IV the same way the decryptor does, through the shared cache.
    SetKey(keyed, cache, password, salt, handsOff, false);
    const size_t end = password.find('\0');
    // Only the part before the first NUL counts: "\0abc" is treated as empty and rejected.
    if (password.substr(0, end).empty()) return false;
    Init(std::span<const uint8_t, 16>(keyed.DerivedKey(), 16), std::span<const uint8_t, 16>(keyed.DerivedIv(), 16));
    return true;
}

// Each block is XORed with the previous ciphertext, the first with iv_. iv_ then holds the last
// ciphertext block, so a following call continues the chain. Bytes after the last full block stay
// as they are: 40 bytes encrypts and returns 32.
size_t AesEncryptor::EncryptCbc(std::span<uint8_t> data) {
    const uint8_t* sbox = GetAesTables().sbox;
    const size_t blocks = data.size() / 16;
    uint8_t* p = data.data();
    for (size_t b = 0; b < blocks; b++, p += 16) {
        for (int i = 0; i < 16; i++) p[i] ^= iv_[i];
        EncryptBlock(roundKeys_, sbox, p);
        std::memcpy(iv_, p, 16);
    }
    return blocks * 16;
}

}  // namespace kez
