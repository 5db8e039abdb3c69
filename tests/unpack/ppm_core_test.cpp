// The open-frequency totals of an escape: the SSSE3, AVX2 and AVX-512 forms against the
// portable one and against a plain count, on lists of every length class and mask
// pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/cpu_support.h"
#include "unpack/ppm_core.h"

namespace kez {
namespace {

struct Totals {
    uint32_t total = 0;
    uint32_t open = 0;
    std::vector<uint32_t> runEnd;
};

// The totals counted state by state, as the escape defines them.
Totals Plain(const std::vector<uint8_t>& list, uint32_t n, const int8_t* mask) {
    Totals t;
    for (uint32_t i = 0; i < n; ++i) {
        if (mask[list[i * kStateSize]] != 0) {
            t.total += list[i * kStateSize + 1];
            ++t.open;
        }
        if ((i + 1) % ppm_detail::kOpenRun == 0) t.runEnd.push_back(t.total);
    }
    t.runEnd.push_back(t.total);
    return t;
}

template <class Sum>
Totals Summed(Sum sum, const std::vector<uint8_t>& list, uint32_t n, const int8_t* mask) {
    Totals t;
    t.runEnd.assign(256 / ppm_detail::kOpenRun + 1, 0xDEADBEEF);
    t.total = sum(list.data(), n, mask, t.runEnd.data(), t.open);
    // Nothing is written past the last run end: the caller's array is sized for 256.
    for (size_t i = n / ppm_detail::kOpenRun + 1; i < t.runEnd.size(); ++i)
        EXPECT_EQ(t.runEnd[i], 0xDEADBEEF) << i;
    t.runEnd.resize(n / ppm_detail::kOpenRun + 1);
    return t;
}

TEST(PpmCoreTest, OpenFrequencyTotalsAgreeInEveryForm) {
    struct Form {
        const char* name;
        bool here;
        ppm_detail::WideSum sum;
    };
    const Form forms[] = {{"SSSE3", Cpu().ssse3, ppm_detail::SumOpenFrequenciesSsse3},
                          {"AVX2", Cpu().avx2, ppm_detail::SumOpenFrequenciesAvx2},
                          {"AVX-512", Cpu().avx512vbmi, ppm_detail::SumOpenFrequenciesAvx512}};
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return uint32_t(seed >> 11);
    };
    // Lengths around the run and the 16-, 32- and 64-state steps, up to the root's 256.
    for (const uint32_t n : {2u,  7u,  8u,  9u,  15u,  16u,  17u,  24u,  31u,  32u, 33u,
                             47u, 63u, 64u, 65u, 100u, 127u, 128u, 191u, 255u, 256u}) {
        // Masks: all open, all masked, alternating by symbol, the high half masked
        // (symbols of both bitmap halves), random.
        for (int pattern = 0; pattern < 5; ++pattern) {
            int8_t mask[256];
            for (int s = 0; s < 256; ++s) {
                const bool open = pattern == 0   ? true
                                  : pattern == 1 ? false
                                  : pattern == 2 ? s % 2 == 0
                                  : pattern == 3 ? s < 128
                                                 : next() % 3 != 0;
                mask[s] = open ? -1 : 0;
            }
            // The list fills its buffer exactly, so that a read past its last state
            // is a sanitizer's finding. Symbols may repeat (damaged lists do), and
            // frequencies take every byte value.
            std::vector<uint8_t> list(size_t(n) * kStateSize);
            for (uint32_t i = 0; i < n; ++i) {
                list[i * kStateSize] = uint8_t(n == 256 ? i : next());
                list[i * kStateSize + 1] = uint8_t(next());
                for (uint32_t j = 2; j < kStateSize; ++j) list[i * kStateSize + j] = uint8_t(next());
            }
            SCOPED_TRACE(testing::Message() << "n " << n << " pattern " << pattern);
            const Totals plain = Plain(list, n, mask);
            const Totals portable = Summed(ppm_detail::SumOpenFrequencies, list, n, mask);
            EXPECT_EQ(portable.total, plain.total);
            EXPECT_EQ(portable.open, plain.open);
            EXPECT_EQ(portable.runEnd, plain.runEnd);
            for (const Form& form : forms) {
                if (!form.here) continue;
                SCOPED_TRACE(form.name);
                const Totals fast = Summed(form.sum, list, n, mask);
                EXPECT_EQ(fast.total, plain.total);
                EXPECT_EQ(fast.open, plain.open);
                EXPECT_EQ(fast.runEnd, plain.runEnd);
            }
        }
    }
    for (const Form& form : forms)
        if (!form.here) std::printf("no %s on this processor: its form was not checked\n", form.name);
}

}  // namespace
}  // namespace kez
