// Round trips through the archive writer's pack job and the extractor: whatever the
// options, the extracted tree equals the packed one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#endif

#include "support/archive_headers.h"
#include "support/extract_fixture.h"
#include "support/file_text.h"
#include "support/pack_data.h"
#include "writer/pack_job.h"

namespace kez::extract_test {
namespace {

using testing_support::TreeOf;

class PackJobTest : public ExtractTest {
protected:
    void MakeSources() {
        const fs::path src = ArchivePath("src");
        fs::create_directories(src / "sub" / "empty");
        WriteFile(src / "a.txt", Bytes("hello\n"));
        std::string text;
        for (int i = 0; i < 3000; i++) text += "row " + std::to_string(i * 7 % 101) + "\n";
        WriteFile(src / "sub" / "table.txt", Bytes(text));
        WriteFile(src / "sub" / "noise.bin", Pattern(70000, 21));
        WriteFile(src / "zero.bin", {});
        WriteFile(src / fs::path(u"sub/caf\u00e9 \u03a9.txt"), Bytes("named"));
    }
};

// Packs the tree from MakeSources once per option set and extracts each result into Out(); the
// test passes only if every extracted tree equals the source tree.
TEST_F(PackJobTest, ExtractedTreeEqualsTheSource) {
    MakeSources();
    const auto expected = TreeOf(ArchivePath("src"));
    struct Case {
        const char* label;
        PackMethod method;
        bool solid;
        const char* password;
        bool encryptHeaders;
        PackNameForm names;
        uint64_t volumeSize;
        bool oldNames;
    };
    // Each row covers a different path through the writer: stored or LZ data, solid or not, a
    // password with or without encrypted headers, either name form, and volumes with new or old
    // names. A volumeSize of 0 writes a single file.
    const Case cases[] = {
        {"stored", PackMethod::kStore, false, "", false, PackNameForm::kEncoded16, 0, false},
        {"lz", PackMethod::kLz, false, "", false, PackNameForm::kUtf8, 0, false},
        {"solid", PackMethod::kLz, true, "", false, PackNameForm::kEncoded16, 0, false},
        {"password", PackMethod::kLz, false, "pw", false, PackNameForm::kEncoded16, 0, false},
        {"headers", PackMethod::kStore, true, "pw", true, PackNameForm::kUtf8, 0, false},
        {"volumes", PackMethod::kLz, false, "", false, PackNameForm::kEncoded16, 9000, false},
        {"old volumes", PackMethod::kStore, false, "", false, PackNameForm::kEncoded16, 20000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.archivePath = ArchivePath(std::string(c.label) + ".exe").string();
        // The trailing "/" stores the folder's contents, not the folder itself. That is why the
        // extracted tree in Out() is compared with the contents of src.
        options.inputs = {ArchivePath("src").string() + "/"};
        options.method = c.method;
        options.solid = c.solid;
        options.password = c.password;
        options.encryptHeaders = c.encryptHeaders;
        options.nameForm = c.names;
        options.volumeSize = c.volumeSize;
        options.oldVolumeNames = c.oldNames;
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        // Splitting must yield at least three volumes, and no volume may be larger than the size
        // asked for.
        if (c.volumeSize > 0) {
            EXPECT_GE(result.written.size(), 3u);
            for (const auto& v : result.written) EXPECT_LE(fs::file_size(v), c.volumeSize);
        }

        // The output folder, the error counter and the UI's passwords and error list are all
        // reset. Without this, a result from the previous case would carry over into this case's
        // checks.
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        ui.passwords = {c.password};
        ui.errors.clear();
        Extract(std::string(c.label) + ".exe");
        EXPECT_EQ(Errors().exitCode(), 0);
        // The streamed message is only evaluated when the expectation fails. In that case
        // ui.errors is not empty, so front() has an element to return.
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        EXPECT_TRUE(TreeOf(Out()) == expected);
    }
}

// Each bad set of options must make RunPackJob return ok == false with an error that contains the
// expected phrase.
TEST_F(PackJobTest, ClearErrors) {
    MakeSources();
    struct Case {
        const char* label;
        std::vector<std::string> inputs;
        std::string password;
        bool encryptHeaders;
        uint64_t volumeSize;
        std::string module;
        const char* errorPart;
    };
    const std::string src = ArchivePath("src").string();
    // This is a readable text file with no executable header. Used as sfxModule, it must be
    // rejected with "not an executable".
    WriteFile(ArchivePath("notes.txt"), Bytes("a text, not a program\n"));
    // Each row breaks exactly one rule: an input that does not exist, encrypted headers without a
    // password, a text file as module, a volume size of 100 (below the 1024 minimum) and a module
    // file that does not exist.
    const Case cases[] = {
        {"missing input", {ArchivePath("nothing-here").string()}, "", false, 0, "", "cannot read"},
        {"headers without password", {src}, "", true, 0, "", "need a password"},
        {"text file as module", {src}, "", false, 0, ArchivePath("notes.txt").string(), "not an executable"},
        {"tiny volumes", {src}, "", false, 100, "", "at least 1024"},
        {"missing module", {src}, "", false, 0, ArchivePath("no-module").string(), "cannot read the module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.archivePath = ArchivePath("x.kez").string();
        options.inputs = c.inputs;
        options.password = c.password;
        options.encryptHeaders = c.encryptHeaders;
        options.volumeSize = c.volumeSize;
        options.sfxModule = c.module;
        const PackResult result = RunPackJob(options);
        EXPECT_FALSE(result.ok);
        // The check looks for a substring, not the whole message, so the wording around the key
        // phrase can change without breaking the test.
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    }
}

// The streaming writer: an entry whose size is only known at its end, with a size hint
// above 4 GiB, gets the 64-bit size fields; pieces split over volumes with a password
// come back whole.
TEST_F(PackJobTest, StreamedEntriesCarryLargeSizesAndSplitWithAPassword) {
    using pack_test::Noise;
    using pack_test::Text;
    using testing_support::ReadHeaders;
    {
        // The writer is driven directly, in the order it needs: OpenFile, BeginFile, AppendData,
        // EndFile and CloseFile.
        ArchiveWriter writer;
        ASSERT_TRUE(writer.OpenFile(ArchivePath("large.kez").string()));
        FileInput file;
        file.name = "big";
        // Setting unpSize to 0 means the entry's size is not known up front. The real size is
        // supplied later, at EndFile.
        file.unpSize = 0;
        // The size hint is 5 << 30 bytes, which is 5 GiB and above 4 GiB. This hint alone decides
        // the header layout, even though only 1000 bytes follow.
        ASSERT_TRUE(writer.BeginFile(file, uint64_t(5) << 30));
        const std::vector<uint8_t> data = Pattern(1000, 1);
        ASSERT_TRUE(writer.AppendData(data));
        // EndFile receives the real length (1000) and the CRC of the appended bytes. These are
        // what the extractor checks the data against.
        ASSERT_TRUE(writer.EndFile(static_cast<int64_t>(data.size()), CrcOf(data), 0));
        ASSERT_TRUE(writer.CloseFile());
        const auto headers = ReadHeaders(ArchivePath("large.kez"));
        ASSERT_EQ(headers.count("big"), 1u);
        // The large-size flag is expected even though 1000 fits in 32 bits, because the hint given
        // at BeginFile was above 4 GiB.
        EXPECT_NE(headers.at("big").flags & kFileLargeSizes, 0);
        EXPECT_EQ(headers.at("big").packSize, 1000);
        Extract("large.kez");
        EXPECT_EQ(ReadFile(Out("big")), std::string(data.begin(), data.end()));
    }
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"a.txt", Text(70000, 2)}, {"b.bin", Noise(50000, 3)}, {"c.txt", Text(3000, 4)}};
    fs::create_directories(ArchivePath("streamed"));
    for (const auto& [name, data] : files) WriteFile(ArchivePath("streamed") / name, data);
    // The first pass encrypts only the file data. The second pass also encrypts the headers, so
    // even the volume chain must be read with the password.
    for (const bool headersToo : {false, true}) {
        SCOPED_TRACE(headersToo ? "encrypted headers" : "encrypted data");
        fs::remove_all(Out());
        fs::create_directories(Out());
        PackOptions options;
        options.password = "pw";
        options.encryptHeaders = headersToo;
        options.volumeSize = 20000;
        options.archivePath = ArchivePath(headersToo ? "h.part1.kez" : "d.part1.kez").string();
        options.inputs = {ArchivePath("streamed").string() + "/"};
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_GE(result.written.size(), 4u);
        ui.passwords = {"pw"};
        Errors().Reset();
        Extract(headersToo ? "h.part1.kez" : "d.part1.kez");
        EXPECT_EQ(Errors().exitCode(), 0);
        for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(Out(name)), std::string(data.begin(), data.end())) << name;
    }
}

// -m auto packs both ways and keeps the smaller archive: exactly the size of the better
// of -m lz and -m ppm, on a tree where PPM wins (text) and one where LZ wins (noise,
// which PPM's escapes make larger); the archive extracts, and no work folder is left.
TEST_F(PackJobTest, AutoKeepsTheSmallerOfBothCoders) {
    using pack_test::Noise;
    using pack_test::Text;
    struct Case {
        const char* tree;
        bool ppmSmaller;
    };
    const Case cases[] = {{"text", true}, {"noise", false}};
    fs::create_directories(ArchivePath("text"));
    fs::create_directories(ArchivePath("noise"));
    WriteFile(ArchivePath("text") / "a.txt", Text(60000, 1));
    WriteFile(ArchivePath("text") / "b.txt", Text(40000, 2));
    WriteFile(ArchivePath("noise") / "a.bin", Noise(60000, 3));
    WriteFile(ArchivePath("noise") / "b.bin", Noise(30000, 4));
    fs::create_directories(ArchivePath("packed"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        // For each tree this records the size of three archives: one packed with LZ, one with PPM
        // and one with auto.
        std::map<PackMethod, uint64_t> sizes;
        for (PackMethod method : {PackMethod::kLz, PackMethod::kPpm, PackMethod::kAuto}) {
            PackOptions options;
            options.archivePath =
                (ArchivePath("packed") / (std::string(c.tree) + std::to_string(int(method)) + ".kez")).string();
            options.inputs = {ArchivePath(c.tree).string() + "/"};
            options.method = method;
            options.solid = true;
            const PackResult result = RunPackJob(options);
            ASSERT_TRUE(result.ok) << result.error;
            ASSERT_EQ(result.written.size(), 1u);
            EXPECT_EQ(result.written[0], options.archivePath);
            sizes[method] = fs::file_size(options.archivePath);
            if (method == PackMethod::kAuto) {
                // On the text tree, auto should code both files with PPM. On the noise tree it
                // should code none of them with PPM.
                EXPECT_EQ(result.ppmFiles, c.ppmSmaller ? 2u : 0u);
            }
        }
        // This guards the test's premise: PPM must really win on text and lose on noise. Otherwise
        // the check on auto below would prove nothing.
        EXPECT_EQ(sizes[PackMethod::kPpm] < sizes[PackMethod::kLz], c.ppmSmaller)
            << sizes[PackMethod::kPpm] << " " << sizes[PackMethod::kLz];
        // The auto archive must match the smaller of the other two byte count for byte count, not
        // just come close to it.
        EXPECT_EQ(sizes[PackMethod::kAuto], std::min(sizes[PackMethod::kLz], sizes[PackMethod::kPpm]));

        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        Extract("packed/" + std::string(c.tree) + std::to_string(int(PackMethod::kAuto)) + ".kez");
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(TreeOf(Out()) == TreeOf(ArchivePath(c.tree)));
    }
    // Only the archives are left beside each other: the work folders are gone.
    size_t entries = 0;
    // A work folder left behind by auto would fail two checks: its extension would not be .kez,
    // and it would push the count past six.
    for (const auto& e : fs::directory_iterator(ArchivePath("packed"))) {
        EXPECT_EQ(e.path().extension(), ".kez") << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 6u);
}

// A non-solid archive coded by two threads is the same archive, byte for byte, as one
// coded by one thread: small files, an empty one, one that does not shrink (stored)
// and one above the 4 MB that are read ahead (streamed by the writing thread).
TEST_F(PackJobTest, TwoThreadsWriteTheSameNonSolidArchive) {
    using pack_test::Noise;
    using pack_test::Text;
    const fs::path tree = ArchivePath("many");
    fs::create_directories(tree / "sub");
    // Sixty text files range from 100 bytes (i = 0) to 100 + 59 × 397 = 23523 bytes (i = 59). That
    // spreads the work over many small jobs.
    for (uint32_t i = 0; i < 60; ++i) {
        WriteFile(tree / ("f" + std::to_string(i) + ".txt"), Text(100 + i * 397, i));
    }
    WriteFile(tree / "sub" / "empty", {});
    WriteFile(tree / "sub" / "noise.bin", Noise(50000, 9));
    // At 5 << 20 bytes (5 MiB) this file is larger than the 4 MB read-ahead, so it goes through
    // the path where the writing thread streams it.
    WriteFile(tree / "sub" / "large.txt", Text(5u << 20, 77));
    const auto expected = TreeOf(tree);
    for (PackMethod method : {PackMethod::kLz, PackMethod::kPpm}) {
        std::string bytes[2];
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(int(method)) + " with threads " + std::to_string(threads));
            PackOptions options;
            options.archivePath = ArchivePath("many" + std::to_string(threads) + ".kez").string();
            options.inputs = {tree.string() + "/"};
            options.method = method;
            options.threads = threads;
            const PackResult result = RunPackJob(options);
            ASSERT_TRUE(result.ok) << result.error;
            // The count is 63: sixty text files plus the empty file, the noise file and the large
            // file.
            EXPECT_EQ(result.filesAdded, 63u);
            EXPECT_EQ(result.storedFiles, 2u);  // the empty file and the noise
            bytes[threads - 1] = ReadFile(options.archivePath);
            fs::remove_all(Out());
            fs::create_directories(Out());
            Errors().Reset();
            Extract("many" + std::to_string(threads) + ".kez");
            EXPECT_EQ(Errors().exitCode(), 0);
            EXPECT_TRUE(TreeOf(Out()) == expected);
        }
        // The archive written by two threads must be byte-for-byte the same as the one written by
        // one thread, for both LZ and PPM.
        EXPECT_TRUE(bytes[0] == bytes[1]);
    }
}

// -m auto with a password runs two packing jobs at once, each deriving keys and
// building filter code: every archive it makes opens with the password, time after
// time (a shared cache written by both threads once broke one archive in three).
// The tsan preset runs this under ThreadSanitizer.
TEST_F(PackJobTest, AutoWithAPasswordAlwaysExtracts) {
    using pack_test::Text;
    const fs::path tree = ArchivePath("secret");
    fs::create_directories(tree / "sub");
    for (uint32_t i = 0; i < 12; ++i) WriteFile(tree / ("f" + std::to_string(i) + ".txt"), Text(200 + i * 911, i));
    // The loop puts 0xE8 at every seventh byte. Because of the condition i + 5 < size, each 0xE8
    // has at least five bytes after it; the last one is at index 2989 of 3000.
    std::vector<uint8_t> program(3000, 0x90);
    for (size_t i = 0; i + 5 < program.size(); i += 7) program[i] = 0xE8;  // calls: the E8 filter
    WriteFile(tree / "sub" / "tool.exe", program);
    const auto expected = TreeOf(tree);
    // The round number picks the options. Even rounds are solid. Rounds 1 and 5 encrypt the
    // headers, and rounds 3 and 7 use a salt per entry. So round 0 is solid only, round 1
    // non-solid with encrypted headers, and round 3 non-solid with a salt per entry.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PackOptions options;
        options.archivePath = ArchivePath("secret.kez").string();
        options.inputs = {tree.string() + "/"};
        options.method = PackMethod::kAuto;
        options.password = "secret";
        options.solid = round % 2 == 0;
        options.encryptHeaders = round % 4 == 1;
        options.saltPerEntry = round % 4 == 3;
        options.threads = 2;
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        ui.passwords = {"secret"};
        ui.errors.clear();
        Extract("secret.kez");
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        // This is an ASSERT, so the first round that extracts wrongly ends the test right there.
        ASSERT_TRUE(TreeOf(Out()) == expected);
    }
}

// The files in `folder` that are temporary files of the packer.
std::vector<std::string> Leftovers(const fs::path& folder) {
    // Only the leaf names are collected. Anything in the folder whose name contains ".kezpack-"
    // counts, whatever its extension.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string leaf = e.path().filename().string();
        if (leaf.find(".kezpack-") != std::string::npos) found.push_back(leaf);
    }
    return found;
}

// A job stopped part-way (as by a signal) or failing part-way leaves the older archive
// of the name (and its older volumes) as they were and no temporary file; a job that
// completes replaces them.
TEST_F(PackJobTest, AnOlderArchiveSurvivesAJobThatStopsOrFails) {
    using pack_test::Noise;
    using pack_test::Text;
    const fs::path tree = ArchivePath("tree");
    fs::create_directories(tree);
    for (uint32_t i = 0; i < 6; ++i) WriteFile(tree / ("f" + std::to_string(i) + ".txt"), Text(30000 + i * 1000, i));
    WriteFile(tree / "g.bin", Noise(40000, 7));
    const fs::path out = ArchivePath("out-here");
    struct Case {
        const char* label;
        PackMethod method;
        uint64_t volumeSize;
        unsigned threads;
        // This counts calls to onProgress. On the call with this number, the callback sets the
        // cancel flag.
        int stopAtProgress;  // 0: runs to the end
        bool failing;        // a forced layout meets a file it cannot take
    };
    const Case cases[] = {
        {"stop at once", PackMethod::kLz, 0, 1, 1, false},
        {"stop half-way", PackMethod::kLz, 0, 1, 4, false},
        {"stop near the end", PackMethod::kPpm, 0, 1, 7, false},
        {"stop with two threads", PackMethod::kLz, 0, 2, 3, false},
        {"stop both ways (auto)", PackMethod::kAuto, 0, 2, 4, false},
        {"stop among volumes", PackMethod::kStore, 50000, 1, 6, false},
        {"fail among volumes", PackMethod::kLz, 30000, 1, 0, true},
        {"complete", PackMethod::kLz, 0, 1, 0, false},
        {"complete volumes", PackMethod::kStore, 50000, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fs::create_directories(out);
        const bool volumes = c.volumeSize > 0;
        const std::vector<std::string> names =
            volumes ? std::vector<std::string>{"x.part1.kez", "x.part2.kez", "x.part3.kez"} : std::vector<std::string>{"x.kez"};
        // Each older file holds "older " followed by its own name. That lets the test tell an
        // untouched file from a replaced one.
        for (const std::string& name : names) WriteFile(out / name, Bytes("older " + name));
        if (c.failing) WriteFile(tree / "h.big", Text((4u << 20) + 100, 9));

        std::atomic<bool> stop{false};
        int progress = 0;
        PackOptions options;
        options.archivePath = (out / names[0]).string();
        options.inputs = {tree.string() + "/"};
        options.method = c.method;
        options.volumeSize = c.volumeSize;
        options.threads = c.threads;
        options.solid = false;
        options.cancel = &stop;
        // The counter is incremented before the comparison, so its first value is 1. A
        // stopAtProgress of 0 therefore never matches, and that job runs to the end.
        options.onProgress = [&](uint64_t, uint64_t, uint64_t, uint64_t) {
            if (++progress == c.stopAtProgress) stop = true;
        };
        // A layout with one default PackSegment is forced on the job. Together with h.big, this
        // makes the job fail part-way.
        if (c.failing) options.segmentLayout = {PackSegment{}};
        const PackResult result = RunPackJob(options);
        if (c.failing) fs::remove(tree / "h.big");
        EXPECT_TRUE(Leftovers(out).empty()) << Leftovers(out).front();
        // A stopped job must report interrupted, while a failed job must not. In both cases
        // nothing may be listed as written, and every older file must still hold its "older" text.
        if (c.stopAtProgress != 0 || c.failing) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.interrupted, !c.failing) << result.error;
            EXPECT_TRUE(result.written.empty());
            for (const std::string& name : names) EXPECT_EQ(ReadFile(out / name), "older " + name) << name;
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_FALSE(result.written.empty());
        EXPECT_EQ(result.written[0], (out / names[0]).string());
        if (volumes) {
            EXPECT_GE(result.written.size(), 3u);
        }
        // A finished job must have replaced every file it lists. None of them may still start with
        // "older ".
        for (const std::string& name : result.written) EXPECT_NE(ReadFile(name).substr(0, 6), "older ") << name;
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        Extract("out-here/" + names[0]);
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(TreeOf(Out()) == TreeOf(tree));
    }
}

#ifndef _WIN32
// How often `part` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each new search starts at at + 1, so overlapping matches count. For example, "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A file that cannot be written (here: a size limit the system enforces even for root,
// met at several points of the archive) fails the job with the archive's name and the
// system's reason, each said once; the older archive stays and no temporary is left.
TEST_F(PackJobTest, AWriteErrorIsReportedOnceWithItsReason) {
    const fs::path tree = ArchivePath("tree");
    fs::create_directories(tree);
    // Noise: the coders store it, so every method writes about the same size.
    for (uint32_t i = 0; i < 4; ++i) WriteFile(tree / ("f" + std::to_string(i) + ".bin"), pack_test::Noise(20000, i));
    const fs::path out = ArchivePath("out-here");
    fs::create_directories(out);
    PackOptions options;
    options.archivePath = (out / "x.kez").string();
    options.inputs = {tree.string() + "/"};
    options.method = PackMethod::kStore;
    // One store pass without any limit gives the full archive size. The limits in the cases below
    // are derived from this size.
    const PackResult whole = RunPackJob(options);
    ASSERT_TRUE(whole.ok) << whole.error;
    const rlim_t size = static_cast<rlim_t>(fs::file_size(out / "x.kez"));

    struct Case {
        const char* label;
        rlim_t limit;
        PackMethod method;
    };
    // A limit of 10 bytes is hit in the first block. A limit of size / 2 is hit inside file data,
    // and size - 3 is hit only in the closing block. The last two rows hit the limit with LZ on
    // two threads and with auto.
    const Case cases[] = {
        {"in the main block", 10, PackMethod::kStore},
        {"in a file's data", size / 2, PackMethod::kStore},
        {"in the end block", size - 3, PackMethod::kStore},
        {"two threads, in the data", size / 2, PackMethod::kLz},
        {"both ways (auto), in the data", size / 2, PackMethod::kAuto},
    };
    // This is the system's text for EFBIG. The job's error must end with exactly this reason.
    const std::string reason = std::error_code(EFBIG, std::generic_category()).message();
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, going over the file-size limit makes the write fail with EFBIG instead
    // of killing the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(out / "x.kez", Bytes("older"));
        options.method = c.method;
        options.threads = 2;
        struct rlimit limited = before;
        limited.rlim_cur = c.limit;
        // The limit is set just around RunPackJob and lifted again before the test reads or writes
        // any files of its own.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const PackResult result = RunPackJob(options);
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.interrupted);
        EXPECT_EQ(result.error, "cannot write " + options.archivePath + ": " + reason);
        EXPECT_EQ(Occurrences(result.error, "cannot write"), 1u) << result.error;
        EXPECT_EQ(Occurrences(result.error, reason), 1u) << result.error;
        EXPECT_EQ(ReadFile(out / "x.kez"), "older");
        EXPECT_TRUE(Leftovers(out).empty()) << Leftovers(out).front();
    }
    std::signal(SIGXFSZ, oldHandler);
}
#endif

// A file that changes while it is read is stored as it was read (the entry's size and
// CRC are those of the bytes stored, so it extracts cleanly) and reported; the others
// are not.
TEST_F(PackJobTest, AFileThatChangesWhileReadIsStoredAsReadAndReported) {
    using pack_test::Text;
    struct Case {
        const char* label;
        uintmax_t resizeTo;  // 0: size kept
        bool touch;          // a new modification time
    };
    // The file is 3 MiB + 5000 bytes. That is large enough that at least 1 MiB has been read while
    // more is still to come.
    const uintmax_t size = (3u << 20) + 5000;
    const Case cases[] = {
        {"shrinks", (1u << 20) + 300000, false},
        {"grows", size + 70000, false},
        {"only its time changes", 0, true},
        {"stays as it is", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path tree = ArchivePath("changing");
        fs::remove_all(tree);
        fs::create_directories(tree);
        WriteFile(tree / "a.txt", Bytes("steady"));
        WriteFile(tree / "big.txt", Text(size, 3));
        bool done = false;
        PackOptions options;
        options.archivePath = ArchivePath("changing.kez").string();
        options.inputs = {tree.string() + "/"};
        options.threads = 1;
        // The second argument is the number of bytes read so far. Once it reaches 1 MiB, the large
        // file is changed exactly once; the done flag prevents a second change.
        options.onProgress = [&](uint64_t, uint64_t bytes, uint64_t, uint64_t) {
            // After the first piece of the large file was read.
            if (done || bytes < (1u << 20)) return;
            done = true;
            if (c.resizeTo != 0) fs::resize_file(tree / "big.txt", c.resizeTo);
            // This moves the modification time back by five hours and leaves the contents alone.
            if (c.touch) fs::last_write_time(tree / "big.txt", fs::last_write_time(tree / "big.txt") - std::chrono::hours(5));
        };
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        const bool changed = c.resizeTo != 0 || c.touch;
        // The changed file must be reported exactly once, and only when it was really changed. The
        // unchanged case must report nothing.
        ASSERT_EQ(result.changed.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_NE(result.changed[0].find("big.txt"), std::string::npos) << result.changed[0];
        }
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        Extract("changing.kez");
        EXPECT_EQ(Errors().exitCode(), 0);
        // The extracted tree is compared with the tree as it is after the change.
        EXPECT_TRUE(TreeOf(Out()) == TreeOf(tree));
    }
}

#ifndef _WIN32
// Warnings that lose nothing: hard links (stored as copies, one line with the count)
// and a comment file that is not UTF-8 (stored as it is).
TEST_F(PackJobTest, HardLinksAndAnEightBitCommentAreStoredWithOneWarningEach) {
    const fs::path tree = ArchivePath("linked");
    fs::create_directories(tree / "sub");
    WriteFile(tree / "a.txt", Bytes("one body, three names"));
    // Two hard links give a.txt's data two more names, one of them in a subfolder. That makes
    // three names for one body.
    ASSERT_EQ(::link((tree / "a.txt").c_str(), (tree / "b.txt").c_str()), 0);
    ASSERT_EQ(::link((tree / "a.txt").c_str(), (tree / "sub" / "c.txt").c_str()), 0);
    WriteFile(tree / "single.txt", Bytes("alone"));
    // The comment file contains a byte that is not valid UTF-8. It must be stored unchanged, with
    // a notice.
    WriteFile(ArchivePath("latin1.txt"), Bytes("Title=f\xfcr alle\n"));
    struct Case {
        const char* label;
        bool withComment;
        std::vector<const char*> notices;
    };
    const Case cases[] = {
        {"links", false, {"2 files are hard links"}},
        {"links and comment", true, {"neither UTF-8 nor marked", "2 files are hard links"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.archivePath = ArchivePath("linked.kez").string();
        options.inputs = {tree.string() + "/"};
        if (c.withComment) options.commentFile = ArchivePath("latin1.txt").string();
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        // The notices must come in this order: the comment's notice first, then the single line
        // that counts the hard links.
        ASSERT_EQ(result.notices.size(), c.notices.size());
        for (size_t i = 0; i < c.notices.size(); ++i)
            EXPECT_NE(result.notices[i].find(c.notices[i]), std::string::npos) << result.notices[i];
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        Extract("linked.kez");
        EXPECT_EQ(Errors().exitCode(), 0);
        // Every name must extract, including both hard links, and the extracted tree must equal
        // the source tree.
        EXPECT_TRUE(TreeOf(Out()) == TreeOf(tree));
    }
}
#endif

}  // namespace
}  // namespace kez::extract_test
