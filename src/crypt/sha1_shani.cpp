// SHA-1 block transform with the x86 SHA extensions. Only this translation unit's
// functions carry the target attribute, so the rest of the program stays baseline
// x86-64; Sha1Transform() picks this path only after the processor check.
#include "crypt/sha1_transform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kez {

#if defined(__x86_64__) || defined(__i386__)

#define KEZ_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace {

// Lanes hold W[4g+3], W[4g+2], W[4g+1], W[4g] from lane 0 up (the order the SHA
// instructions use). The next four schedule words from the previous sixteen.
KEZ_SHA_TARGET inline __m128i NextSchedule(__m128i m16, __m128i m12, __m128i m8, __m128i m4) {
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m16, m12), m8), m4);
}

}  // namespace

// Four rounds with function group F: `e` becomes the E input of the next group.
#define KEZ_SHA_GROUP(F, msg)                          \
    do {                                               \
        const __m128i eIn = _mm_sha1nexte_epu32(eSrc, msg); \
        eSrc = abcd;                                   \
        abcd = _mm_sha1rnds4_epu32(abcd, eIn, F);      \
    } while (0)

KEZ_SHA_TARGET void Sha1TransformShaNi(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count != 0; count--, blocks += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byteSwap);

        // Rounds 0-3 take E from the state; every later group from the A of the group
        // before the previous one (sha1nexte rotates it).
        __m128i eSrc = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m0), 0);
        KEZ_SHA_GROUP(0, m1);
        KEZ_SHA_GROUP(0, m2);
        KEZ_SHA_GROUP(0, m3);
        m0 = NextSchedule(m0, m1, m2, m3);  // W16..19
        KEZ_SHA_GROUP(0, m0);
        m1 = NextSchedule(m1, m2, m3, m0);
        KEZ_SHA_GROUP(1, m1);
        m2 = NextSchedule(m2, m3, m0, m1);
        KEZ_SHA_GROUP(1, m2);
        m3 = NextSchedule(m3, m0, m1, m2);
        KEZ_SHA_GROUP(1, m3);
        m0 = NextSchedule(m0, m1, m2, m3);  // W32..35
        KEZ_SHA_GROUP(1, m0);
        m1 = NextSchedule(m1, m2, m3, m0);
        KEZ_SHA_GROUP(1, m1);
        m2 = NextSchedule(m2, m3, m0, m1);
        KEZ_SHA_GROUP(2, m2);
        m3 = NextSchedule(m3, m0, m1, m2);
        KEZ_SHA_GROUP(2, m3);
        m0 = NextSchedule(m0, m1, m2, m3);  // W48..51
        KEZ_SHA_GROUP(2, m0);
        m1 = NextSchedule(m1, m2, m3, m0);
        KEZ_SHA_GROUP(2, m1);
        m2 = NextSchedule(m2, m3, m0, m1);
        KEZ_SHA_GROUP(2, m2);
        m3 = NextSchedule(m3, m0, m1, m2);
        KEZ_SHA_GROUP(3, m3);
        m0 = NextSchedule(m0, m1, m2, m3);  // W64..67
        KEZ_SHA_GROUP(3, m0);
        m1 = NextSchedule(m1, m2, m3, m0);
        KEZ_SHA_GROUP(3, m1);
        m2 = NextSchedule(m2, m3, m0, m1);
        KEZ_SHA_GROUP(3, m2);
        m3 = NextSchedule(m3, m0, m1, m2);  // W76..79
        KEZ_SHA_GROUP(3, m3);

        e0 = _mm_sha1nexte_epu32(eSrc, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
        if (writeBack) {
            // Reverse the lanes so that W[64 + k] lands in word k, little-endian.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks), _mm_shuffle_epi32(m0, 0x1B));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16), _mm_shuffle_epi32(m1, 0x1B));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 32), _mm_shuffle_epi32(m2, 0x1B));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 48), _mm_shuffle_epi32(m3, 0x1B));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef KEZ_SHA_GROUP
#undef KEZ_SHA_TARGET

#else

// No SHA extensions on this architecture; CpuHasShaExtensions() is false, so this is
// never chosen, but it stays correct if it were.
void Sha1TransformShaNi(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack) {
    Sha1TransformPortable(h, blocks, count, writeBack);
}

#endif

}  // namespace kez
