#include "platform/crc32.h"

#include <cstring>

#include "platform/cpu_support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_CRC32_CLMUL 1
#endif

namespace kez {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Eight tables for slicing-by-8: the fallback where carry-less multiplication is missing,
// and the tail of every buffer.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++) {
            for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
};

const CrcTables& Tables() {
    static const CrcTables tables;
    return tables;
}

#ifdef KEZ_CRC32_CLMUL

// Folding constants: x^n mod P in the bit-reflected form the multiplications take (the
// 32-bit remainder reflected and shifted left by one). Folding a 128-bit lane forward by
// d bits multiplies its low half by x^(d+32) and its high half by x^(d-32).
constexpr uint64_t FoldConstant(uint32_t n) {
    uint64_t r = 1;  // x^0, normal bit order, degree < 32 after each step
    for (uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t(1) << 32)) {
            r ^= 0x104C11DB7u;
        }
    }
    uint64_t reflected = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if (r & (uint64_t(1) << i)) {
            reflected |= uint64_t(1) << (31 - i);
        }
    }
    return reflected << 1;
}
static_assert(FoldConstant(544) == 0x154442bd4u && FoldConstant(480) == 0x1c6e41596u);
static_assert(FoldConstant(160) == 0x1751997d0u && FoldConstant(96) == 0x0ccaa009eu);

constexpr uint64_t kFold512Low = FoldConstant(512 + 32), kFold512High = FoldConstant(512 - 32);
constexpr uint64_t kFold128Low = FoldConstant(128 + 32), kFold128High = FoldConstant(128 - 32);
constexpr uint64_t kFold1024Low = FoldConstant(1024 + 32), kFold1024High = FoldConstant(1024 - 32);
constexpr uint64_t kFold256Low = FoldConstant(256 + 32), kFold256High = FoldConstant(256 - 32);

// Carry-less multiplication on 128-bit registers, and on 256-bit ones.
bool HasClmul(const CpuSupport& cpu) { return cpu.pclmul && cpu.sse41; }
bool HasWideClmul(const CpuSupport& cpu) { return HasClmul(cpu) && cpu.vpclmul; }

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds one 128-bit value through the rest of the 16-byte blocks, then finishes with the
// tables: the folded value is a 16-byte message with the same CRC (from 0) as all the
// data before it, and the bytes that do not fill a block follow it.
__attribute__((target("pclmul,sse4.1"))) uint32_t FinishClmul(__m128i x, const uint8_t* p, size_t n) {
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128High), int64_t(kFold128Low));
    for (; n >= 16; p += 16, n -= 16) {
        x = Fold128(x, k128, Load128(p));
    }
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    return Crc32UpdateTable(Crc32UpdateTable(0, folded), std::span<const uint8_t>(p, n));
}

// Four 128-bit lanes folded 64 bytes at a time. Precondition: n >= 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateClmul(uint32_t crc, const uint8_t* p, size_t n) {
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512High), int64_t(kFold512Low));
    for (; n >= 64; p += 64, n -= 64) {
        x0 = Fold128(x0, k512, Load128(p));
        x1 = Fold128(x1, k512, Load128(p + 16));
        x2 = Fold128(x2, k512, Load128(p + 32));
        x3 = Fold128(x3, k512, Load128(p + 48));
    }
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128High), int64_t(kFold128Low));
    x1 = Fold128(x0, k128, x1);
    x2 = Fold128(x1, k128, x2);
    x3 = Fold128(x2, k128, x3);
    return FinishClmul(x3, p, n);
}

#define KEZ_WIDE_TARGET __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

KEZ_WIDE_TARGET inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

KEZ_WIDE_TARGET inline __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Four 256-bit registers (eight lanes) folded 128 bytes at a time. Precondition: n >= 128.
KEZ_WIDE_TARGET uint32_t UpdateWideClmul(uint32_t crc, const uint8_t* p, size_t n) {
    __m256i x0 = _mm256_xor_si256(Load256(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, int(crc)));
    __m256i x1 = Load256(p + 32), x2 = Load256(p + 64), x3 = Load256(p + 96);
    p += 128;
    n -= 128;
    const __m256i k1024 = _mm256_set_epi64x(int64_t(kFold1024High), int64_t(kFold1024Low),
                                            int64_t(kFold1024High), int64_t(kFold1024Low));
    for (; n >= 128; p += 128, n -= 128) {
        x0 = Fold256(x0, k1024, Load256(p));
        x1 = Fold256(x1, k1024, Load256(p + 32));
        x2 = Fold256(x2, k1024, Load256(p + 64));
        x3 = Fold256(x3, k1024, Load256(p + 96));
    }
    const __m256i k256 = _mm256_set_epi64x(int64_t(kFold256High), int64_t(kFold256Low),
                                           int64_t(kFold256High), int64_t(kFold256Low));
    x1 = Fold256(x0, k256, x1);
    x2 = Fold256(x1, k256, x2);
    x3 = Fold256(x2, k256, x3);
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128High), int64_t(kFold128Low));
    const __m128i x = Fold128(_mm256_castsi256_si128(x3), k128, _mm256_extracti128_si256(x3, 1));
    return FinishClmul(x, p, n);
}

#endif  // KEZ_CRC32_CLMUL

}  // namespace

uint32_t Crc32UpdateTable(uint32_t crc, std::span<const uint8_t> data) {
    const CrcTables& tb = Tables();
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // Little-endian load: every target we build for is little-endian.
        lo ^= crc;
        crc = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^
              tb.t[4][lo >> 24] ^ tb.t[3][hi & 0xFF] ^ tb.t[2][(hi >> 8) & 0xFF] ^
              tb.t[1][(hi >> 16) & 0xFF] ^ tb.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data) {
#ifdef KEZ_CRC32_CLMUL
    const CpuSupport& cpu = Cpu();
    if (data.size() >= 256 && HasWideClmul(cpu)) {
        return UpdateWideClmul(crc, data.data(), data.size());
    }
    if (data.size() >= 64 && HasClmul(cpu)) {
        return UpdateClmul(crc, data.data(), data.size());
    }
#endif
    return Crc32UpdateTable(crc, data);
}

Crc32Method Crc32MethodInUse() {
#ifdef KEZ_CRC32_CLMUL
    const CpuSupport& cpu = Cpu();
    if (HasWideClmul(cpu)) return Crc32Method::kWideCarrylessMultiply;
    if (HasClmul(cpu)) return Crc32Method::kCarrylessMultiply;
#endif
    return Crc32Method::kTable;
}

}  // namespace kez
