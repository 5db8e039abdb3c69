// The pack job's compression choices, checked by extracting what it wrote: LZ, PPM and
// the automatic choice, mixed LZ/PPM entries, solid PPM streams, and the filters.
#include <gtest/gtest.h>

#include <map>

#include "support/extract_fixture.h"
#include "support/pack_data.h"
#include "writer/pack_codec.h"
#include "writer/pack_job.h"

namespace kez::extract_test {
namespace {

using namespace pack_test;

using Files = std::map<std::string, std::vector<uint8_t>>;

// Fixture for the pack tests, used in a fixed order: MakeSources writes a tree under src, Pack
// runs the pack job on that tree into a named archive, and ExpectExtracts extracts that same
// archive into out/ and compares each listed file byte for byte.
class PackTest : public ExtractTest {
protected:
    // Writes `files` (names with "/") into a fresh source folder.
    void MakeSources(const Files& files) {
        const fs::path src = ArchivePath("src");
        // The folder is removed first so that files from an earlier case are not packed along with
        // the new set.
        fs::remove_all(src);
        fs::create_directories(src);
        for (const auto& [name, data] : files) {
            // Names such as "docs/text.txt" need their parent folders before WriteFile can create
            // them.
            fs::create_directories((src / name).parent_path());
            WriteFile(src / name, data);
        }
    }

    // Options come by value, so the caller's copy keeps its own archivePath and inputs. A failed
    // job is only recorded by EXPECT_TRUE and its result is still returned, so the caller's later
    // checks also run.
    PackResult Pack(PackOptions options, const std::string& leaf) {
        options.archivePath = ArchivePath(leaf).string();
        options.inputs = {ArchivePath("src").string() + "/"};
        PackResult result = RunPackJob(options);
        EXPECT_TRUE(result.ok) << result.error;
        return result;
    }

    // Extracts `leaf` into a clean out/ and compares every file with `files`.
    void ExpectExtracts(const std::string& leaf, const Files& files) {
        // out/ is emptied so that a file left by an earlier extraction cannot stand in for one
        // this archive failed to write.
        fs::remove_all(Out());
        fs::create_directories(Out());
        // Both the error counter and the UI messages are cleared, so the exit code and the message
        // list reflect only this extraction.
        Errors().Reset();
        ui.errors.clear();
        Extract(leaf);
        EXPECT_EQ(Errors().exitCode(), 0);
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only when the list is non-empty.
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        for (const auto& [name, data] : files) {
            const std::string got = ReadFile(Out(name));
            // The size check comes before the content check, so a failure reports the length
            // mismatch first and is easier to read.
            EXPECT_EQ(got.size(), data.size()) << name;
            EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name;
        }
    }
};

// Six files: text, records and repeats that compress, noise that does not, and an empty and a
// one-byte file as edge cases.
Files MixedSet() {
    return {
        {"docs/text.txt", Text(300000, 1)},
        {"table.bin", Table(20000, 2)},
        {"noise.bin", Noise(60000, 3)},
        {"same.bin", Repeats(512 * 1024)},
        {"empty.txt", {}},
        {"one.txt", {'x'}},
    };
}

TEST_F(PackTest, MethodsOrdersAndVersionsRoundTrip) {
    const Files files = MixedSet();
    MakeSources(files);
    struct Case {
        const char* label;
        PackMethod method;
        bool solid;
        bool version36;
        int order;
        uint32_t memoryMb;
    };
    // Each case sets a different combination of method, solid mode, version flag, PPM order and
    // model memory.
    const Case cases[] = {
        {"lz", PackMethod::kLz, false, false, 6, 16},
        {"lz solid v36", PackMethod::kLz, true, true, 6, 16},
        {"ppm order 2", PackMethod::kPpm, false, false, 2, 4},
        {"ppm order 6 solid", PackMethod::kPpm, true, false, 6, 16},
        {"ppm order 16 v36", PackMethod::kPpm, false, true, 16, 8},
        {"ppm order 64 solid", PackMethod::kPpm, true, true, 64, 32},
        {"auto", PackMethod::kAuto, false, false, 8, 16},
        {"auto solid", PackMethod::kAuto, true, false, 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.method = c.method;
        options.solid = c.solid;
        options.version36 = c.version36;
        options.ppmOrder = c.order;
        options.ppmMemoryMb = c.memoryMb;
        // Each case writes its own archive file, named after its label.
        const std::string leaf = std::string(c.label) + ".kez";
        const PackResult result = Pack(options, leaf);
        ExpectExtracts(leaf, files);
        EXPECT_EQ(result.filesAdded, files.size());
        if (c.method == PackMethod::kLz) {
            EXPECT_EQ(result.ppmFiles, 0u);
        } else {
            EXPECT_GE(result.ppmFiles, 1u);  // the text at least
        }
        if (c.solid) {
            EXPECT_EQ(result.storedFiles, 0u);
        } else {
            // Noise, the empty and the one-byte file do not shrink and are stored beside
            // the compressed entries.
            EXPECT_EQ(result.storedFiles, 3u);
        }
        // The inputs total 904289 bytes, so the limit is about 226072 bytes. Noise stays near
        // 60000 even when it is stored, which leaves the rest well under the bound.
        EXPECT_LT(result.packedBytes, result.inputBytes / 4);
    }
}

TEST_F(PackTest, AutoKeepsTheSmallerCoder) {
    // A tree whose sample is all of its data is packed exactly as the winning method
    // packs it.
    const Files kinds = {
        {"text.txt", Text(200000, 4)},
        {"table.bin", Table(15000, 5)},
        {"same.bin", Repeats(300000)},
        {"code.bin", Executable(200000, 6)},
    };
    for (const auto& [name, data] : kinds) {
        SCOPED_TRACE(name);
        MakeSources({{name, data}});
        uint64_t sizes[3] = {};
        const PackMethod methods[3] = {PackMethod::kLz, PackMethod::kPpm, PackMethod::kAuto};
        for (int m = 0; m < 3; ++m) {
            PackOptions options;
            options.method = methods[m];
            // The executable filter is switched off so that the three archives differ only in the
            // method that was chosen.
            options.autoExecutableFilter = false;
            // Each method gets its own archive. Index 2 is the automatic choice, which is why
            // auto2.kez is the archive extracted below.
            sizes[m] = Pack(options, "auto" + std::to_string(m) + ".kez").packedBytes;
        }
        EXPECT_EQ(sizes[2], std::min(sizes[0], sizes[1]));
        ExpectExtracts("auto2.kez", {{name, data}});
    }
    PackCodecSettings settings;
    // With default settings, the sample check must pick PPM for text on its own.
    EXPECT_TRUE(PpmWinsOnSample(Text(200000, 7), settings));
}

TEST_F(PackTest, LargerThanTheWindow) {
    // 4.5 MB: the second half repeats the first at a distance beyond the window, and the
    // last part repeats a nearby stretch. The 1 MB PPM model must restart on the way.
    std::vector<uint8_t> big = Text(2 * 1024 * 1024, 8);
    // head is copied before big grows, because insert can reallocate the vector and invalidate
    // iterators into it.
    const std::vector<uint8_t> head(big.begin(), big.begin() + 300000);
    std::vector<uint8_t> noise = Noise(300000, 9);
    big.insert(big.end(), noise.begin(), noise.end());
    // The copy is taken into a separate vector because inserting a vector's own range back into
    // itself is not allowed. Sizes: 2097152 + 300000 + 1900000 + 300000 = 4597152 bytes.
    std::vector<uint8_t> copy(big.begin(), big.begin() + 1900000);
    big.insert(big.end(), copy.begin(), copy.end());
    big.insert(big.end(), head.begin(), head.end());
    const Files files = {{"big.txt", big}, {"after.txt", Text(50000, 10)}};
    MakeSources(files);
    struct Case {
        const char* label;
        PackMethod method;
        uint32_t memoryMb;
    };
    const Case cases[] = {{"lz", PackMethod::kLz, 16}, {"ppm small arena", PackMethod::kPpm, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.method = c.method;
        // Solid mode makes big.txt and after.txt one stream, so the window and the model carry
        // from one file to the next.
        options.solid = true;
        options.ppmOrder = 6;
        options.ppmMemoryMb = c.memoryMb;
        const std::string leaf = std::string(c.label) + ".kez";
        const PackResult result = Pack(options, leaf);
        ExpectExtracts(leaf, files);
        if (c.method == PackMethod::kPpm) {
            // Only the PPM case with the 1 MB model is checked for restarts; the LZ case only has
            // to round-trip.
            EXPECT_GT(result.codec.ppmRestarts, 0u);
        }
    }
}

TEST_F(PackTest, EntrySwitchesBetweenLzAndPpm) {
    // LZ -> PPM -> LZ inside each entry, in a solid stream and in separate ones, with and
    // without a filter running across the switches (records in both forms).
    const Files files = {
        {"a.txt", Text(400000, 11)},
        {"b.exe", Executable(700000, 12)},
        {"c.txt", Text(90000, 13)},
    };
    MakeSources(files);
    for (bool solid : {false, true}) {
        for (bool filter : {false, true}) {
            SCOPED_TRACE(std::string(solid ? "solid" : "separate") + (filter ? " filtered" : ""));
            PackOptions options;
            options.solid = solid;
            // Per the counts checked below, a 400000 splits into LZ 100000, PPM 150000 and LZ
            // 150000, and b 700000 into LZ 100000, PPM 150000 and LZ 450000. c at 90000 bytes
            // never leaves its first segment, giving 2 PPM and 2+2+1 LZ segments.
            options.segmentLayout = {{100000, false}, {150000, true}, {0, false}};
            options.autoExecutableFilter = false;
            // The "*" rule applies E8E9 to every file, text included, so records cross each
            // switch.
            if (filter) options.filterRules.push_back({"*", {StandardFilter::kE8E9, 0, 0, 0}});
            const PackResult result = Pack(options, "mixed.kez");
            ExpectExtracts("mixed.kez", files);
            // a and b switch twice; c (90000 bytes) stays in its first LZ segment.
            EXPECT_EQ(result.codec.ppmSegments, 2u);
            EXPECT_EQ(result.codec.lzSegments, 5u);
            // A solid stream continues one model; separate entries start their own.
            EXPECT_EQ(result.codec.ppmResets, solid ? 1u : 2u);
            if (filter) {
                // One record per block below 0x3C000 bytes within each segment: a 1+1+1,
                // b 1+1+2 (its last 450000 bytes), c 1.
                EXPECT_EQ(result.codec.filterRecords, 3u + 4u + 1u);
            } else {
                EXPECT_EQ(result.codec.filterRecords, 0u);
            }
        }
    }
}

TEST_F(PackTest, SolidPpmArchiveOfManySmallFiles) {
    Files files;
    for (int i = 0; i < 150; ++i) {
        // The file sizes range from 500 to 2999 bytes, so each one alone gives the model little to
        // learn from.
        files["notes/n" + std::to_string(i) + ".txt"] = Text(500 + (i * 37) % 2500, 100 + i);
    }
    MakeSources(files);
    uint64_t sizes[2] = {};
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "separate");
        PackOptions options;
        options.method = PackMethod::kPpm;
        options.ppmOrder = 5;
        options.ppmMemoryMb = 2;
        options.solid = solid;
        const PackResult result = Pack(options, "notes.kez");
        ExpectExtracts("notes.kez", files);
        // The bool is used as an index: separate goes into sizes[0] and solid into sizes[1].
        sizes[solid] = result.packedBytes;
        if (solid) {
            EXPECT_EQ(result.codec.ppmResets, 1u);
        }
    }
    // The continued model knows the vocabulary after the first file: well below 2/3.
    EXPECT_LT(sizes[1] * 3, sizes[0] * 2) << "solid " << sizes[1] << ", separate " << sizes[0];
}

TEST_F(PackTest, FiltersRestoreTheDataAndPayOff) {
    struct Case {
        const char* label;
        std::string name;
        std::vector<uint8_t> data;
        PackFilter filter;
        PackMethod method;
    };
    // The rgb filter takes the row length in bytes, which is three bytes per pixel across 400
    // pixels.
    const uint32_t width = 400;
    const Case cases[] = {
        {"e8", "code.bin", Executable(600000, 20), {StandardFilter::kE8, 0, 0, 0}, PackMethod::kLz},
        {"e8e9", "code.bin", Executable(600000, 21), {StandardFilter::kE8E9, 0, 0, 0}, PackMethod::kLz},
        {"e8e9 in ppm", "code.bin", Executable(300000, 22), {StandardFilter::kE8E9, 0, 0, 0}, PackMethod::kPpm},
        {"delta:4", "samples.raw", Samples(80000, 23), {StandardFilter::kDelta, 4, 0, 0}, PackMethod::kLz},
        {"delta:4 in ppm", "samples.raw", Samples(60000, 24), {StandardFilter::kDelta, 4, 0, 0}, PackMethod::kPpm},
        {"rgb", "image.rgb", Image(width, 300, 25), {StandardFilter::kRgb, 0, width * 3, 0}, PackMethod::kLz},
        {"audio:2", "sound.raw", Audio(150000, 26), {StandardFilter::kAudio, 2, 0, 0}, PackMethod::kLz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakeSources({{c.name, c.data}});
        PackOptions plain;
        plain.method = c.method;
        plain.autoExecutableFilter = false;
        // The baseline is packed with the same method and no filter, so the only difference is the
        // filter rule added below.
        const uint64_t plainSize = Pack(plain, "plain.kez").packedBytes;

        PackOptions options = plain;
        options.filterRules.push_back({"*", c.filter});
        const PackResult result = Pack(options, "filtered.kez");
        ExpectExtracts("filtered.kez", {{c.name, c.data}});
        const uint32_t limit = PackFilterBlockLimit(c.filter);
        EXPECT_EQ(result.filteredFiles, 1u);
        // One record per started block: the count is the size divided by the limit, rounded up.
        // For example, 600000 bytes with a limit below 245760 needs at least three records.
        EXPECT_EQ(result.codec.filterRecords, (c.data.size() + limit - 1) / limit);
        EXPECT_LT(result.packedBytes, plainSize) << "filtered " << result.packedBytes << ", plain " << plainSize;
    }
}

TEST_F(PackTest, ExecutablesGetTheJumpFilterUnlessARuleSaysOtherwise) {
    std::vector<uint8_t> elf = Executable(200000, 30);
    // The ELF header bytes mark bin/tool as an executable by its content.
    elf[0] = 0x7F;
    elf[1] = 'E';
    elf[2] = 'L';
    elf[3] = 'F';
    std::vector<uint8_t> named = Executable(200000, 31);
    named[0] = 0;  // no "MZ": only the name marks it
    const Files files = {{"bin/tool", elf}, {"bin/Lib.DLL", named}, {"a.txt", Text(10000, 32)}};
    MakeSources(files);
    struct Case {
        const char* label;
        bool autoFilter;
        std::vector<PackFilterRule> rules;
        uint64_t filteredFiles;
    };
    const Case cases[] = {
        {"automatic", true, {}, 2},
        {"switched off", false, {}, 0},
        {"rule by name", true, {{"*.dll", {}}}, 1},
        {"rule by path", true, {{"bin/*", {}}}, 0},
        {"rule for text", false, {{"a.txt", {StandardFilter::kDelta, 1, 0, 0}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.autoExecutableFilter = c.autoFilter;
        options.filterRules = c.rules;
        const PackResult result = Pack(options, "exe.kez");
        ExpectExtracts("exe.kez", files);
        EXPECT_EQ(result.filteredFiles, c.filteredFiles);
    }
}

TEST(PackOptionsTest, FilterTextsAndMasks) {
    struct Parse {
        const char* text;
        bool ok;
        StandardFilter kind;
        uint32_t channels, width, redPos;
    };
    const Parse parses[] = {
        {"e8", true, StandardFilter::kE8, 0, 0, 0},
        {"e8e9", true, StandardFilter::kE8E9, 0, 0, 0},
        {"delta:32", true, StandardFilter::kDelta, 32, 0, 0},
        {"audio:1", true, StandardFilter::kAudio, 1, 0, 0},
        {"rgb:1536:2", true, StandardFilter::kRgb, 0, 1536, 2},
        {"none", true, StandardFilter::kNone, 0, 0, 0},
        {"delta:0", false, {}, 0, 0, 0},
        {"delta:33", false, {}, 0, 0, 0},
        {"delta", false, {}, 0, 0, 0},
        {"audio:2x", false, {}, 0, 0, 0},
        {"rgb:1536", false, {}, 0, 0, 0},
        {"rgb:2:0", false, {}, 0, 0, 0},
        {"rgb:300:3", false, {}, 0, 0, 0},
        {"e8:1", false, {}, 0, 0, 0},
        {"itanium", false, {}, 0, 0, 0},
    };
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        PackFilter filter;
        // 99 is a marker: a parse that fails must leave the filter untouched, as checked below.
        filter.channels = 99;
        std::string error;
        // Delta is accepted for 32 channels and refused for 0 and 33. rgb needs both a width and a
        // red position, and a trailing argument on e8 is refused.
        EXPECT_EQ(ParsePackFilter(p.text, filter, error), p.ok);
        if (p.ok) {
            EXPECT_EQ(filter.kind, p.kind);
            EXPECT_EQ(filter.channels, p.channels);
            EXPECT_EQ(filter.width, p.width);
            EXPECT_EQ(filter.redPos, p.redPos);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(filter.channels, 99u);  // left alone
        }
    }

    // Block limits stay below what the built-in filters accept and keep whole frames.
    EXPECT_LT(PackFilterBlockLimit({StandardFilter::kE8, 0, 0, 0}), 0x3C000u);
    EXPECT_LT(PackFilterBlockLimit({StandardFilter::kDelta, 3, 0, 0}), 0x1E000u);
    EXPECT_EQ(PackFilterBlockLimit({StandardFilter::kDelta, 3, 0, 0}) % 3, 0u);
    EXPECT_EQ(PackFilterBlockLimit({StandardFilter::kAudio, 7, 0, 0}) % 7, 0u);
    const uint32_t rgb = PackFilterBlockLimit({StandardFilter::kRgb, 0, 1200, 0});
    EXPECT_LT(rgb, 0x1E000u);
    EXPECT_EQ(rgb % 1200, 0u);

    struct Mask {
        const char* mask;
        const char* name;
        bool match;
    };
    // Masks match case-insensitively; "?" takes exactly one character and "*" any run, including
    // an empty one. A backslash is an ordinary character, and an empty mask matches nothing.
    const Mask masks[] = {
        {"*.bmp", "Image.BMP", true}, {"*.bmp", "image.bmp.txt", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},         {"*", "", true},                    {"*a*b*c*", "xaybzc", true},
        {"*a*b*c*", "xaybz", false},  {"bin\\*", "bin\\tool", true},      {"", "x", false},
    };
    for (const Mask& m : masks) {
        EXPECT_EQ(PackMaskMatches(m.mask, m.name), m.match) << m.mask << " / " << m.name;
    }
}

TEST_F(PackTest, BadPpmSettingsAreRefused) {
    MakeSources({{"a.txt", Text(1000, 40)}});
    // Orders 16 and 64 are accepted in the test above, while 1, 17 and 65 are refused here, as are
    // 0 and 256 MB of memory.
    const std::pair<int, uint32_t> bad[] = {{1, 16}, {17, 16}, {65, 16}, {6, 0}, {6, 256}};
    for (const auto& [order, memory] : bad) {
        PackOptions options;
        options.method = PackMethod::kPpm;
        options.ppmOrder = order;
        options.ppmMemoryMb = memory;
        options.archivePath = ArchivePath("bad.kez").string();
        // RunPackJob is called directly rather than through Pack, because Pack would report the
        // expected failure as a test error.
        options.inputs = {ArchivePath("src").string()};
        const PackResult result = RunPackJob(options);
        EXPECT_FALSE(result.ok) << order << " " << memory;
        // The same "PPM order" text is expected whether the order or the memory size is the bad
        // value.
        EXPECT_NE(result.error.find("PPM order"), std::string::npos) << result.error;
        // A refused job must not leave a partial archive behind.
        EXPECT_FALSE(fs::exists(ArchivePath("bad.kez")));
    }
}

}  // namespace
}  // namespace kez::extract_test
