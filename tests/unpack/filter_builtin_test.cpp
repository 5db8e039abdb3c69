// The standard filters on data built to exercise them, against results worked out here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/crc32.h"
#include "support/filter_test_util.h"
#include "unpack/filter_format.h"

namespace kez {
namespace {

using test::Apply;
using test::Noise;
using Bytes = std::vector<uint8_t>;

// Runs one standard filter over `block` on a fresh FilterMachine. The record has filter number 0,
// block offset 0 and a block length equal to the block's size. `produced` is the stream position
// given to Apply, and r0 and r1 fill the first two registers.
Bytes RunStandard(StandardFilter which, const Bytes& block, int64_t produced = 0, uint32_t r0 = 0,
                  uint32_t r1 = 0) {
    FilterMachine m;
    auto out = Apply(m, StandardFilterInput(which, 0, true, 0, uint32_t(block.size()), r0, r1), block, produced);
    // A failed run is reported here and returns an empty vector, so the caller's comparison fails
    // too instead of value() throwing.
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

TEST(StandardCode, CarriesLengthCheckByteAndCrcTheDecoderKnows) {
    struct Known {
        StandardFilter filter;
        size_t length;
        uint32_t crc;
    };
    // The lengths and CRCs are fixed expectations. A change to either the shared signature table
    // or the code generator shows up as a mismatch.
    const Known known[] = {
        {StandardFilter::kE8, 53, 0xAD576887u},      {StandardFilter::kE8E9, 57, 0x3CD7E57Eu},
        {StandardFilter::kItanium, 120, 0x3769893Fu}, {StandardFilter::kRgb, 149, 0x1C2C5DC8u},
        {StandardFilter::kAudio, 216, 0xBC85E701u},  {StandardFilter::kDelta, 29, 0x0E06077Du},
        {StandardFilter::kUpcase, 40, 0x46B9C560u},
    };
    for (const Known& k : known) {
        // The enum value is traced so that a failure names the filter.
        SCOPED_TRACE(int(k.filter));
        // The table both sides share says the same as this one.
        EXPECT_EQ(kStandardFilterSignatures[size_t(k.filter)].length, k.length);
        EXPECT_EQ(kStandardFilterSignatures[size_t(k.filter)].crc, k.crc);
        Bytes code = StandardFilterCode(k.filter);
        ASSERT_EQ(code.size(), k.length);
        uint8_t parity = 0;
        // Byte 0 is the check byte, so the XOR starts at byte 1: all bytes after it folded
        // together must equal byte 0.
        for (size_t i = 1; i < code.size(); ++i) parity ^= code[i];
        EXPECT_EQ(code[0], parity);
        EXPECT_EQ(Crc32(code), k.crc);
        // The decoder recognises a standard filter from the code bytes alone.
        EXPECT_EQ(FilterMachine::IdentifyStandardFilter(code), k.filter);
        // The compiled program is the built-in command, whatever the other bytes say.
        FilterMachine m;
        FilterDefinition def;
        m.Compile(code, def);
        // Only the first of the two commands is examined; its first operand carries the filter.
        ASSERT_EQ(def.commands.size(), 2u);
        EXPECT_EQ(def.commands[0].opcode, kOpStandard);
        EXPECT_EQ(def.commands[0].op1.value, uint32_t(k.filter));
        // One changed bit is an ordinary (here: badly checked) program.
        code[10] ^= 1;
        EXPECT_EQ(FilterMachine::IdentifyStandardFilter(code), StandardFilter::kNone);
    }
}

TEST(X86Filter, TranslatesTargetsAsHandComputed) {
    struct Case {
        const char* name;
        StandardFilter filter;
        int64_t produced;
        Bytes in;
        Bytes out;
    };
    // Each expected address is the stored one minus the call's offset when the stored value lies
    // in [0, 0x1000000). The offset is the low 32 bits of produced plus the index just after the
    // E8. A negative value that still reaches position 0 gets 0x1000000 added instead. Worked:
    // 0x2000 - (0x1000 + 1) = 0x0FFF, and -1 + 1 = 0 turns 0xFFFFFFFF into 0x00FFFFFF. A
    // translated call's four address bytes are skipped, and an E8 among the last four bytes is
    // never examined.
    const Case cases[] = {
        {"positive target becomes relative", StandardFilter::kE8, 0,
         {0xE8, 0x10, 0, 0, 0, 0x90}, {0xE8, 0x0F, 0, 0, 0, 0x90}},
        {"block position counts", StandardFilter::kE8, 0x1000,
         {0xE8, 0x00, 0x20, 0, 0, 0x90}, {0xE8, 0xFF, 0x0F, 0, 0, 0x90}},
        {"only the low 32 bits of the position", StandardFilter::kE8, 0x100000010,
         {0xE8, 0x00, 0x01, 0, 0, 0x90}, {0xE8, 0xEF, 0, 0, 0, 0x90}},
        {"negative target reaching the start", StandardFilter::kE8, 0,
         {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90}, {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x90}},
        {"negative target before the start", StandardFilter::kE8, 0,
         {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}},
        {"target beyond 16 MB", StandardFilter::kE8, 0,
         {0xE8, 0, 0, 0, 1, 0x90}, {0xE8, 0, 0, 0, 1, 0x90}},
        {"E8 inside a translated address is skipped", StandardFilter::kE8, 0,
         {0xE8, 0xFF, 0xE8, 0x05, 0, 0, 0, 0x90, 0x90, 0x90},
         {0xE8, 0xFE, 0xE8, 0x05, 0, 0, 0, 0x90, 0x90, 0x90}},
        {"E8 in the last four bytes", StandardFilter::kE8, 0,
         {0x90, 0x90, 0x90, 0x90, 0xE8, 1, 2, 3}, {0x90, 0x90, 0x90, 0x90, 0xE8, 1, 2, 3}},
        {"block of four bytes", StandardFilter::kE8, 0, {0xE8, 5, 0, 0}, {0xE8, 5, 0, 0}},
        {"block of five bytes", StandardFilter::kE8, 0, {0xE8, 5, 0, 0, 0}, {0xE8, 4, 0, 0, 0}},
        {"E9 is no call", StandardFilter::kE8, 0,
         {0xE9, 0x10, 0, 0, 0, 0x90}, {0xE9, 0x10, 0, 0, 0, 0x90}},
        {"E9 is a jump", StandardFilter::kE8E9, 0,
         {0xE9, 0x10, 0, 0, 0, 0x90}, {0xE9, 0x0F, 0, 0, 0, 0x90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // produced carries the block's place in the stream into the translation.
        EXPECT_EQ(RunStandard(c.filter, c.in, c.produced), c.out);
    }
}

TEST(X86Filter, UndoesTheWriterTranslationOnCodeLikeData) {
    for (bool jumps : {false, true}) {
        // Seeded noise keeps every run repeatable.
        Bytes original = Noise(60000, 7);
        // Stepping by 37, an odd number, alternates even and odd positions. Stopping while i + 5 <
        // size keeps each opcode's four address bytes inside the block.
        for (size_t i = 0; i + 5 < original.size(); i += 37) {
            // With jumps on, odd positions get E9, so both opcodes are translated in one pass.
            original[i] = jumps && i % 2 ? 0xE9 : 0xE8;  // dense calls with random targets
            // The top address byte is forced to 0x00 or 0xFF on two of every three opcodes, giving
            // small positive and small negative targets. On the third it stays random, so every
            // branch of the translation is reached.
            original[i + 4] = uint8_t(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xFF : original[i + 4]);
        }
        // Positions from 0 up to near 2^31 check that writer and decoder agree on the offset at
        // large positions too.
        for (int64_t produced : {int64_t(0), int64_t(123456), int64_t(0x7FFF0000)}) {
            Bytes encoded = original;
            ASSERT_TRUE(ForwardX86(encoded, uint32_t(produced), jumps));
            // The forward step must have changed something, or the decode check below would pass
            // without testing anything.
            ASSERT_NE(encoded, original);
            EXPECT_EQ(RunStandard(jumps ? StandardFilter::kE8E9 : StandardFilter::kE8, encoded, produced),
                      original);
        }
    }
}

TEST(ItaniumFilter, RebasesBranchTargetsInMarkedSlots) {
    // Template 0x10 marks slot 2 only: its opcode field (4 bits at bit 124) must be 5, its
    // 20-bit target starts at bit 100 (byte 12, upper nibble, and bytes 13, 14).
    Bytes bundle(16, 0);
    // The template sits in the low bits of byte 0.
    bundle[0] = 0x10;
    bundle[12] = 0x5A;  // target low nibble 5; the other nibble is not part of it
    bundle[13] = 0x34;
    bundle[14] = 0x12;
    bundle[15] = 0x50;  // opcode 5 in the upper nibble
    // Each variant changes one thing about the marked bundle and must pass through untouched.
    Bytes other = bundle;
    other[0] = 0x04;  // template 4 - 16 < 0: not a branch bundle
    Bytes noBranch = bundle;
    // Opcode nibble 4 instead of 5, so the slot holds no branch to rebase.
    noBranch[15] = 0x40;

    Bytes in;
    // Two marked bundles at offsets 0 and 16, then the two unmarked ones; only the first 32 bytes
    // may change.
    for (const Bytes* b : {&bundle, &bundle, &other, &noBranch}) in.insert(in.end(), b->begin(), b->end());
    in.resize(in.size() + 6, 0xCC);  // the last bundle needs 6 more bytes behind it

    Bytes expected = in;
    // Offset 0x200 / 16 = 0x20 for the first bundle, 0x21 for the second.
    // 0x12345 - 0x20 = 0x12325 and 0x12345 - 0x21 = 0x12324.
    expected[12] = 0x5A;
    // 0x12325 splits into nibble 5 (byte 12 is unchanged), 0x32 and 0x12.
    expected[13] = 0x32;
    expected[14] = 0x12;
    // 0x12324 puts 4 in the upper nibble, above the kept low nibble A, giving 0x4A.
    expected[16 + 12] = 0x4A;
    expected[16 + 13] = 0x32;
    expected[16 + 14] = 0x12;
    // The block position 0x200 sets the bundle numbers 0x20 and 0x21 used above.
    EXPECT_EQ(RunStandard(StandardFilter::kItanium, in, 0x200), expected);

    // Without the 6 extra bytes the last bundle is not looked at; fewer than 22 bytes: none.
    Bytes short1(in.begin(), in.begin() + 21);
    // short1 is 21 bytes, one short of the 22 needed.
    EXPECT_EQ(RunStandard(StandardFilter::kItanium, short1, 0x200), short1);
}

// A straightforward reading of the delta, RGB and audio decoders, for comparison.
Bytes ReferenceDelta(const Bytes& src, uint32_t channels) {
    // Source bytes come grouped by channel: all of channel 0 first, then channel 1, and so on. The
    // output interleaves them, and each output byte is the previous output of its channel minus
    // the next source byte.
    Bytes out(src.size());
    size_t s = 0;
    // Stopping at the source size keeps huge channel counts from walking empty channels. With zero
    // channels nothing is written and the output stays all zero.
    for (size_t ch = 0; ch < channels && ch < src.size(); ++ch) {
        uint8_t prev = 0;
        for (size_t j = ch; j < src.size(); j += channels) out[j] = prev = uint8_t(prev - src[s++]);
    }
    return out;
}

Bytes ReferenceRgb(const Bytes& src, uint32_t r0, uint32_t r1) {
    // Signed long keeps i - width meaningful when r0 is below 3 or very large.
    const long n = long(src.size());
    // r0 carries the row width plus 3.
    const long width = long(r0) - 3;
    Bytes out(src.size());
    size_t s = 0;
    for (long ch = 0; ch < 3; ++ch) {
        int prev = 0;
        for (long i = ch; i < n; i += 3) {
            int predicted = prev;
            // The bytes above and above-left exist only once i - width - 3 is at least 0. Before
            // that the prediction is just the channel's previous byte.
            if (i - width >= 3) {
                int a = prev, b = out[size_t(i - width)], c = out[size_t(i - width - 3)];
                int p = a + b - c;
                int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Of left, above and above-left, the one nearest to left + above - above-left
                // wins; ties go to left, then above. Worked: a = 10, b = 20, c = 15 gives p = 15
                // and distances 5, 5, 0, so c is chosen.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[size_t(i)] = uint8_t(predicted - src[s++]);
            prev = out[size_t(i)];
        }
    }
    // From offset r1 on, each triple adds its middle byte to its first and third. Stopping before
    // n - 2 keeps i + 2 inside the block, and an r1 past that point skips the step.
    for (long i = long(r1); i < n - 2; i += 3) {
        out[size_t(i)] = uint8_t(out[size_t(i)] + out[size_t(i + 1)]);
        out[size_t(i + 2)] = uint8_t(out[size_t(i + 2)] + out[size_t(i + 1)]);
    }
    return out;
}

Bytes ReferenceAudio(const Bytes& src, uint32_t channels) {
    Bytes out(src.size());
    size_t s = 0;
    for (size_t ch = 0; ch < channels && ch < src.size(); ++ch) {
        // Each channel starts with fresh state: the last value, the last signed step, three
        // earlier steps and three adaptive weights.
        int last = 0, lastDelta = 0, d[4] = {}, k[3] = {};
        long err[7] = {};
        for (size_t i = ch, count = 0; i < src.size(); i += channels, ++count) {
            // d[1] is the last step, d[2] the change between the last two steps, and d[3] the
            // previous d[2].
            d[3] = d[2];
            d[2] = lastDelta - d[1];
            d[1] = lastDelta;
            // The weights act on the step history. The sum is shifted down by 3 before its low
            // byte becomes the prediction.
            int sum = 8 * last + k[0] * d[1] + k[1] * d[2] + k[2] * d[3];
            int predicted = (sum >> 3) & 255;
            int in = src[s++];
            int value = (predicted - in) & 255;
            out[i] = uint8_t(value);
            // The step is kept as a signed byte, so a change from 250 to 5 counts as +11.
            lastDelta = int(int8_t(uint8_t(value - last)));
            last = value;
            // The source byte, read as signed and scaled by 8, is the error term compared against
            // each step.
            int e = int(int8_t(uint8_t(in))) * 8;
            // err[0] tracks |e|. err[1] and err[2] track |e - d[1]| and |e + d[1]|; err[3] and
            // err[4] do the same for d[2], err[5] and err[6] for d[3].
            for (int t = 0; t < 7; ++t) {
                int dd = t == 0 ? 0 : d[(t + 1) / 2];
                err[t] += std::abs(t % 2 == 1 ? e - dd : e + dd);
            }
            // Every 32 samples of a channel, starting with the first, the smallest error picks a
            // weight to nudge. Ties go to the lower index, and all errors restart from zero.
            if (count % 32 == 0) {
                int best = 0;
                for (int t = 1; t < 7; ++t) {
                    if (err[t] < err[best]) best = t;
                }
                for (long& x : err) x = 0;
                // An odd winner lowers weight (best - 1) / 2 and an even winner raises it, keeping
                // each weight within -17 to 16; winner 0 changes nothing. Worked: best = 3 lowers
                // k[1].
                if (best > 0) {
                    int& kk = k[(best - 1) / 2];
                    if (best % 2 == 1 && kk >= -16) --kk;
                    if (best % 2 == 0 && kk < 16) ++kk;
                }
            }
        }
    }
    return out;
}

TEST(DeltaFilter, HandComputedTwoChannels) {
    // Worked: channel 0 takes source bytes 1 and 2, giving 0 - 1 = 0xFF and then 0xFF - 2 = 0xFD
    // at positions 0 and 2. Channel 1 takes 3 and 4, giving 0xFD and 0xF9 at positions 1 and 3.
    EXPECT_EQ(RunStandard(StandardFilter::kDelta, {1, 2, 3, 4}, 0, 2), (Bytes{0xFF, 0xFD, 0xFD, 0xF9}));
}

TEST(CodingFilters, MatchTheReferenceAndUndoTheWriter) {
    struct Case {
        StandardFilter filter;
        uint32_t r0;
        uint32_t r1;
        size_t size;
    };
    // For RGB, r0 is 3 plus the row width and r1 is where the red/blue step starts. Sizes that the
    // channel count does not divide leave a shorter last channel.
    const Case cases[] = {
        {StandardFilter::kDelta, 1, 0, 1000},   {StandardFilter::kDelta, 3, 0, 1001},
        {StandardFilter::kDelta, 7, 0, 65536},  {StandardFilter::kRgb, 3 + 30, 0, 900},
        {StandardFilter::kRgb, 3 + 300, 1, 30001}, {StandardFilter::kRgb, 3 + 3, 2, 100},
        {StandardFilter::kAudio, 1, 0, 5000},   {StandardFilter::kAudio, 2, 0, 20000},
        {StandardFilter::kAudio, 4, 0, 1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.filter) << " r0=" << c.r0 << " size=" << c.size);
        // Smooth data, so that the predictors and weight adaptation have something to do.
        Bytes plain(c.size);
        for (size_t i = 0; i < plain.size(); ++i) {
            plain[i] = uint8_t(100 + 60 * ((i / 7) % 5) + int(i % 13) - int((i / 3) % 9));
        }
        // Seeding by size gives each case different but repeatable noise.
        Bytes noise = Noise(c.size, uint32_t(c.size));
        Bytes reference = c.filter == StandardFilter::kDelta ? ReferenceDelta(noise, c.r0)
                          : c.filter == StandardFilter::kRgb ? ReferenceRgb(noise, c.r0, c.r1)
                                                              : ReferenceAudio(noise, c.r0);
        // On noise the decoder is compared byte for byte with the reference above, so the
        // arithmetic is checked and not just the round trip.
        EXPECT_EQ(RunStandard(c.filter, noise, 0, c.r0, c.r1), reference);

        Bytes encoded = c.filter == StandardFilter::kDelta ? ForwardDelta(plain, c.r0)
                        : c.filter == StandardFilter::kRgb ? ForwardRgb(plain, c.r0, c.r1)
                                                            : ForwardAudio(plain, c.r0);
        ASSERT_EQ(encoded.size(), plain.size());
        // Encoding the smooth data and decoding it must give the data back, so the decoder also
        // agrees with the writer.
        EXPECT_EQ(RunStandard(c.filter, encoded, 0, c.r0, c.r1), plain);
    }
}

TEST(UpcaseFilter, DecodesMarkedCapitals) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // A byte 2 means the next byte has 32 subtracted, and two markers in a row give a literal 2.
    // Worked: 'x', 2, 'a', 2, 2, 'b', 2, 'z' decodes to 'x', 'A', 2, 'b', 'Z'.
    const Case cases[] = {
        {{2, 0x61}, {0x41}},
        {{2, 2}, {2}},
        {{'x', 2, 'a', 2, 2, 'b', 2, 'z'}, {'x', 'A', 2, 'b', 'Z'}},
        // A marker as the last byte pairs with the byte behind the block, which by then
        // is the first output byte ('A').
        {{2, 0x61, 2}, {'A', 'A' - 32}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStandard(StandardFilter::kUpcase, c.in), c.out);
    }
    Bytes text;
    // The text holds a literal 2, which the forward step must escape so the decoder does not read
    // it as a marker.
    for (char ch : std::string_view("Mixed Case TEXT with \x02 marker, End.")) text.push_back(uint8_t(ch));
    EXPECT_EQ(RunStandard(StandardFilter::kUpcase, ForwardUpcase(text)), text);
}

}  // namespace
}  // namespace kez
