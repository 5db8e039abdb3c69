// AES tables computed at run time from GF(2^8) arithmetic, the key schedule, and the
// portable table-driven CBC decryption.
#include "crypt/aes_tables.h"

#include <cstring>

namespace kez {

namespace {

// Multiplies by 2 in GF(2^8), reducing by 0x11B. For example, 0x80 shifts out to 0x00 and then
// picks up 0x1B.
inline uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add: each set bit of b adds in a times that power of 2. For example, Mul(3, 3) gives 3
// ^ 6 = 5.
uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) product ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return product;
}

// Called only with n from 1 to 4, so neither shift reaches 8.
inline uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// Filled once by ComputeTables through GetAesTables, and every reader below goes through
// GetAesTables first.
AesTables tables;

void ComputeTables() {
    // Powers of the generator 3 walk the whole multiplicative group, which gives the
    // inverses through the logarithm table.
    uint8_t power[255];
    uint8_t logOf[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
        power[i] = x;
        logOf[x] = static_cast<uint8_t>(i);
        // x ^ 2x is 3x. After 255 steps the walk returns to 1, so every nonzero byte gets a
        // logarithm.
        x = static_cast<uint8_t>(x ^ XTime(x));  // x * 3
    }
    for (int v = 0; v < 256; v++) {
        // If v = 3^k, its inverse is 3^(255-k); the % 255 maps k = 0 (v = 1) back to power[0] = 1.
        // Zero has no inverse and maps to 0.
        const uint8_t inverse = v == 0 ? 0 : power[(255 - logOf[v]) % 255];
        // This is the affine step: the inverse XOR its rotations by 1 to 4, XOR 0x63. For example,
        // v = 0 gives 0x63.
        const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                               Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
        tables.sbox[v] = s;
        // The S-box is a permutation, so this fills every entry of invSbox exactly once.
        tables.invSbox[s] = static_cast<uint8_t>(v);
    }
    for (int v = 0; v < 256; v++) {
        const uint8_t s = tables.invSbox[v];
        // The InvMixColumns coefficients 0E, 09, 0D and 0B are applied to the column (invSbox[v],
        // 0, 0, 0), with row 0 in the top byte.
        const uint32_t word = (static_cast<uint32_t>(Mul(s, 0x0E)) << 24) |
                              (static_cast<uint32_t>(Mul(s, 0x09)) << 16) |
                              (static_cast<uint32_t>(Mul(s, 0x0D)) << 8) | Mul(s, 0x0B);
        tables.td[0][v] = word;
        // Each rotation moves the coefficients down by one row. This gives the contribution of a
        // byte that sits in row 1, 2 or 3.
        tables.td[1][v] = (word >> 8) | (word << 24);
        tables.td[2][v] = (word >> 16) | (word << 16);
        tables.td[3][v] = (word >> 24) | (word << 8);
    }
    uint8_t r = 1;
    for (int i = 0; i < 10; i++) {
        tables.rcon[i] = r;
        // The ten constants come out as 01, 02, 04, 08, 10, 20, 40, 80, 1B, 36, with the last two
        // from the reduction.
        r = XTime(r);
    }
}

inline uint32_t LoadBe32(const uint8_t* p) {
    // The first byte goes in the top bits, so the order of bytes in the word matches the order of
    // rows in td.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

const AesTables& GetAesTables() {
    // A function-local static is initialised once even under concurrent first calls, so
    // ComputeTables runs exactly once.
    static const bool built = (ComputeTables(), true);
    (void)built;
    return tables;
}

void AesExpandKey(const uint8_t key[16], uint8_t roundKeys[11][16]) {
    const AesTables& t = GetAesTables();
    std::memcpy(roundKeys[0], key, 16);
    for (int round = 1; round <= 10; round++) {
        const uint8_t* prev = roundKeys[round - 1];
        uint8_t* next = roundKeys[round];
        // RotWord, SubWord and the round constant on the last word of the previous key.
        const uint8_t temp[4] = {static_cast<uint8_t>(t.sbox[prev[13]] ^ t.rcon[round - 1]), t.sbox[prev[14]],
                                 t.sbox[prev[15]], t.sbox[prev[12]]};
        // The first word XORs in the transformed last word; each later word is the previous word
        // of this key XOR the same word of the previous key.
        for (int i = 0; i < 4; i++) next[i] = static_cast<uint8_t>(prev[i] ^ temp[i]);
        for (int i = 4; i < 16; i++) next[i] = static_cast<uint8_t>(prev[i] ^ next[i - 4]);
    }
}

void AesInvMixColumns(uint8_t roundKey[16]) {
    // td[n][sbox[b]] is InvMixColumns applied to b in row n, since the inverse S-box
    // inside the table cancels the S-box.
    const AesTables& t = GetAesTables();
    for (int c = 0; c < 4; c++) {
        uint8_t* col = roundKey + 4 * c;
        const uint32_t mixed = t.td[0][t.sbox[col[0]]] ^ t.td[1][t.sbox[col[1]]] ^ t.td[2][t.sbox[col[2]]] ^
                               t.td[3][t.sbox[col[3]]];
        // The top byte goes back to col[0], matching the row order used by td.
        StoreBe32(col, mixed);
    }
}

void AesDecryptCbcPortable(const uint8_t roundKeys[11][16], uint8_t iv[16], uint8_t* data, size_t blocks) {
    const AesTables& t = GetAesTables();
    const uint32_t(&td0)[256] = t.td[0];
    const uint32_t(&td1)[256] = t.td[1];
    const uint32_t(&td2)[256] = t.td[2];
    const uint32_t(&td3)[256] = t.td[3];
    const uint8_t* inv = t.invSbox;
    uint32_t rk[11][4];
    for (int r = 0; r < 11; r++) {
        for (int c = 0; c < 4; c++) rk[r][c] = LoadBe32(roundKeys[r] + 4 * c);
    }
    uint32_t chain[4];
    for (int c = 0; c < 4; c++) chain[c] = LoadBe32(iv + 4 * c);

    for (; blocks != 0; blocks--, data += 16) {
        const uint32_t c0 = LoadBe32(data), c1 = LoadBe32(data + 4), c2 = LoadBe32(data + 8),
                       c3 = LoadBe32(data + 12);
        // Decryption starts by adding the last round key, then runs rounds 9 down to 1.
        uint32_t s0 = c0 ^ rk[10][0], s1 = c1 ^ rk[10][1], s2 = c2 ^ rk[10][2], s3 = c3 ^ rk[10][3];
#pragma GCC unroll 9
        for (int r = 9; r >= 1; r--) {
            // The indices s0, s3, s2, s1 perform InvShiftRows: row n of output column j comes from
            // column (j - n) mod 4.
            const uint32_t t0 = td0[s0 >> 24] ^ td1[(s3 >> 16) & 0xFF] ^ td2[(s2 >> 8) & 0xFF] ^ td3[s1 & 0xFF] ^ rk[r][0];
            const uint32_t t1 = td0[s1 >> 24] ^ td1[(s0 >> 16) & 0xFF] ^ td2[(s3 >> 8) & 0xFF] ^ td3[s2 & 0xFF] ^ rk[r][1];
            const uint32_t t2 = td0[s2 >> 24] ^ td1[(s1 >> 16) & 0xFF] ^ td2[(s0 >> 8) & 0xFF] ^ td3[s3 & 0xFF] ^ rk[r][2];
            const uint32_t t3 = td0[s3 >> 24] ^ td1[(s2 >> 16) & 0xFF] ^ td2[(s1 >> 8) & 0xFF] ^ td3[s0 & 0xFF] ^ rk[r][3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        // The final round has no InvMixColumns, so it uses invSbox directly with the same shifted
        // indices.
        const auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
            return (static_cast<uint32_t>(inv[a >> 24]) << 24) | (static_cast<uint32_t>(inv[(b >> 16) & 0xFF]) << 16) |
                   (static_cast<uint32_t>(inv[(c >> 8) & 0xFF]) << 8) | inv[d & 0xFF];
        };
        // After the final round key, each word XORs in the previous ciphertext, which is the IV
        // for the first block.
        StoreBe32(data, last(s0, s3, s2, s1) ^ rk[0][0] ^ chain[0]);
        StoreBe32(data + 4, last(s1, s0, s3, s2) ^ rk[0][1] ^ chain[1]);
        StoreBe32(data + 8, last(s2, s1, s0, s3) ^ rk[0][2] ^ chain[2]);
        StoreBe32(data + 12, last(s3, s2, s1, s0) ^ rk[0][3] ^ chain[3]);
        // The ciphertext was saved in c0..c3 before the stores overwrote it in place, so it can
        // chain into the next block.
        chain[0] = c0;
        chain[1] = c1;
        chain[2] = c2;
        chain[3] = c3;
    }
    // The last ciphertext is written back as the IV, so the next call continues the chain.
    for (int c = 0; c < 4; c++) StoreBe32(iv + 4 * c, chain[c]);
    // The expanded words on the stack are key material too.
    volatile uint32_t* wipe = &rk[0][0];
    for (size_t i = 0; i < sizeof(rk) / sizeof(rk[0][0]); i++) wipe[i] = 0;
}

}  // namespace kez
