// CBC decryption with the x86 AES instructions, eight blocks in flight. Only this
// translation unit carries the target attribute; the caller checks the processor.
#include "crypt/aes_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kez {

#if defined(__x86_64__) || defined(__i386__)

#define KEZ_AES_TARGET __attribute__((target("aes,sse4.1")))

KEZ_AES_TARGET void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t iv[16], uint8_t* data,
                                    size_t blocks) {
    __m128i rk[11];
    for (int r = 0; r < 11; r++) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    __m128i* p = reinterpret_cast<__m128i*>(data);

    // The inverse cipher of each block is independent in CBC decryption, so eight run
    // interleaved to hide the latency of the round instruction.
    for (; blocks >= 8; blocks -= 8, p += 8) {
        __m128i c[8], s[8];
        for (int i = 0; i < 8; i++) {
            c[i] = _mm_loadu_si128(p + i);
            s[i] = _mm_xor_si128(c[i], rk[10]);
        }
        for (int r = 9; r >= 1; r--) {
            for (int i = 0; i < 8; i++) s[i] = _mm_aesdec_si128(s[i], rk[r]);
        }
        for (int i = 0; i < 8; i++) s[i] = _mm_aesdeclast_si128(s[i], rk[0]);
        _mm_storeu_si128(p, _mm_xor_si128(s[0], chain));
        for (int i = 1; i < 8; i++) _mm_storeu_si128(p + i, _mm_xor_si128(s[i], c[i - 1]));
        chain = c[7];
    }
    for (; blocks != 0; blocks--, p++) {
        const __m128i c = _mm_loadu_si128(p);
        __m128i s = _mm_xor_si128(c, rk[10]);
        for (int r = 9; r >= 1; r--) s = _mm_aesdec_si128(s, rk[r]);
        s = _mm_aesdeclast_si128(s, rk[0]);
        _mm_storeu_si128(p, _mm_xor_si128(s, chain));
        chain = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
    // Clear the key schedule copies from the vector registers' stack spill area.
    volatile __m128i* wipe = rk;
    for (int r = 0; r < 11; r++) wipe[r] = _mm_setzero_si128();
}

#undef KEZ_AES_TARGET

#else

void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t iv[16], uint8_t* data, size_t blocks) {
    AesDecryptCbcPortable(roundKeys, iv, data, blocks);
}

#endif

}  // namespace kez
