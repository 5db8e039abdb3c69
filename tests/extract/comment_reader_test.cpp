// Reading the archive comment and sub-block data: stored, compressed, UTF-16, encrypted,
// damaged, empty, and declared sizes that do not match the data.
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "archive/archive_reader.h"
#include "extract/comment_reader.h"
#include "platform/charset.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "support/comment_archive.h"
#include "support/recording_front_end.h"

namespace kez::script_test {
namespace {

class CommentTest : public ArchiveFolderTest {
protected:
    // Opens `path` and reads its comment; false when there is none.
    bool Read(const std::string& path, std::string& text, std::u16string* wide = nullptr) {
        ArchiveReader archive;
        if (!archive.OpenForComment(path)) return false;
        const int64_t before = archive.Tell();
        const bool ok = ReadComment(archive, text, wide);
        EXPECT_EQ(archive.Tell(), before) << "the file position is restored";
        return ok;
    }
};

TEST_F(CommentTest, StoredCompressedAndUtf16CommentsAreRead) {
    const std::string script = "Title=Demo\r\nSilent=1\r\nPath=C:\\Tools\r\n";
    std::string repeated;
    for (int i = 0; i < 200; i++) repeated += "Text=line " + std::to_string(i) + "\r\n";
    struct CommentCase {
        const char* name;
        std::string text;
        bool compressed;
        size_t modulePrefix;  // bytes of a module in front of the archive
    };
    const CommentCase cases[] = {
        {"stored.kez", script, false, 0},
        {"compressed.kez", repeated, true, 0},
        {"behind-module.exe", script, true, 70001},
    };
    for (const CommentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SubBlockInput sub = CommentBlock(Bytes(c.text), c.compressed);
        ArchiveOptions options;
        options.modulePrefix.assign(c.modulePrefix, 0x90);
        const std::string path = MakeArchive(c.name, &sub, {{"a.txt", "a"}}, options);
        std::string text;
        std::u16string wide;
        ASSERT_TRUE(Read(path, text, &wide));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(wide.size(), c.text.size());  // plain ASCII widens unit by unit
        EXPECT_EQ(wide[0], static_cast<char16_t>(c.text[0]));
        EXPECT_EQ(Errors().exitCode(), 0);
    }

    // A UTF-16 comment of 10 bytes gives 5 characters in the 8-bit code page.
    const std::u16string units = u"Ab\u00e9cd";
    std::vector<uint8_t> bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    ASSERT_EQ(bytes.size(), 10u);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const SubBlockInput sub = CommentBlock(bytes, compressed, true);
        const std::string path = MakeArchive(compressed ? "u16c.kez" : "u16.kez", &sub);
        std::string text;
        std::u16string wide;
        ASSERT_TRUE(Read(path, text, &wide));
        EXPECT_EQ(wide, units);
        char expected[64];
        ASSERT_TRUE(WideToAnsi(units.c_str(), expected));
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.substr(0, 2), "Ab");
    }
}

TEST_F(CommentTest, MissingEncryptedAndEmptyCommentsGiveNone) {
    std::string text;
    EXPECT_FALSE(Read(MakeArchive("none.kez", nullptr, {{"a.txt", "a"}}), text));

    // The comment reader knows no password.
    SubBlockInput secret = CommentBlock(Bytes("Silent=1\r\n"), false);
    secret.encrypt = true;
    ArchiveOptions options;
    options.password = "pw";
    EXPECT_FALSE(Read(MakeArchive("secret.kez", &secret, {}, options), text));
    EXPECT_TRUE(text.empty());

    // Empty data reads successfully as empty, which is no comment.
    const SubBlockInput empty = CommentBlock({}, false);
    const std::string path = MakeArchive("empty.kez", &empty);
    EXPECT_FALSE(Read(path, text));
    ArchiveReader archive;
    ASSERT_TRUE(archive.OpenForComment(path));
    ASSERT_NE(archive.FindSubBlock("CMT"), 0u);
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_TRUE(ReadSubBlockData(archive, nullptr, &data));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
}

TEST_F(CommentTest, DamagedCommentsGiveNoneWithCode3) {
    // Data that fails its CRC.
    SubBlockInput badData = CommentBlock(Bytes("Title=x\r\n"), false);
    badData.fileCrc ^= 1;
    std::string text;
    EXPECT_FALSE(Read(MakeArchive("baddata.kez", &badData), text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Errors().exitCode(), 3);

    // A sub-block header that fails its CRC (a byte of its time field changed): the reader
    // marks the block's name, so no comment is found; its warning stays the only code.
    Errors().Reset();
    ArchiveWriter writer;
    const SubBlockInput good = CommentBlock(Bytes("Title=x\r\n"), true);
    ASSERT_TRUE(writer.AddSubBlock(good));
    const size_t subOffset = writer.BlockOffsets().back();
    std::vector<uint8_t> bytes = writer.Finish();
    bytes[subOffset + 20] ^= 0x55;
    const fs::path path = root_ / "badheader.kez";
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(Read(path.string(), text));
    EXPECT_EQ(Errors().exitCode(), 1);

    // A header that did not check out when it was read is refused by the data reader
    // itself, with code 3, before any data is touched.
    Errors().Reset();
    const std::string goodPath = MakeArchive("good.kez", &good);
    ArchiveReader archive;
    ASSERT_TRUE(archive.OpenForComment(goodPath));
    ASSERT_NE(archive.FindSubBlock("CMT"), 0u);
    archive.computedHeaderCrc = static_cast<uint16_t>(archive.subBlock.crc ^ 1);
    std::vector<uint8_t> data{9};
    EXPECT_FALSE(ReadSubBlockData(archive, nullptr, &data));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Errors().exitCode(), 3);
}

TEST_F(CommentTest, OutputKeepsOnlyTheBytesThatArrived) {
    const std::string payload = "Setup=x.exe\r\n";
    struct SizeCase {
        const char* name;
        int64_t declared;
        size_t kept;
    };
    const SizeCase cases[] = {
        {"longer.kez", 100, payload.size()},          // fewer bytes arrive than declared
        {"huge.kez", 0xFFFFFFF0LL, payload.size()},  // a declared 4 GB is never allocated
        {"shorter.kez", 5, 5},                        // never more than declared
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SubBlockInput sub = CommentBlock(Bytes(payload), false);
        sub.unpSize = c.declared;
        sub.fileCrc = Crc32(Bytes(payload.substr(0, c.kept)));
        const std::string path = MakeArchive(c.name, &sub);
        ArchiveReader archive;
        ASSERT_TRUE(archive.OpenForComment(path));
        ASSERT_NE(archive.FindSubBlock("CMT"), 0u);
        std::vector<uint8_t> data;
        EXPECT_TRUE(ReadSubBlockData(archive, nullptr, &data));
        EXPECT_EQ(std::string(data.begin(), data.end()), payload.substr(0, c.kept));
        EXPECT_LT(data.capacity(), size_t{1} << 20);
    }
}

TEST_F(CommentTest, AScriptBeyondOneMegabyteIsNotUnpacked) {
    struct BombCase {
        const char* name;
        size_t realSize;
        int64_t declared;  // 0: the real size
        bool read;
    };
    const BombCase cases[] = {
        {"exactly-1mb.kez", kCommentSizeLimit, 0, true},
        {"one-byte-more.kez", kCommentSizeLimit + 1, 0, false},
        // 767 KB of archive that would unpack to 1 GB: refused before anything is unpacked.
        {"declared-1gb.kez", 4096, int64_t{1} << 30, false},
    };
    for (const BombCase& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().Reset();
        RecordingFrontEnd front;
        SubBlockInput sub = CommentBlock(std::vector<uint8_t>(c.realSize, 'k'), true);
        if (c.declared != 0) sub.unpSize = c.declared;
        const std::string path = MakeArchive(c.name, &sub);
        std::string text;
        const uint32_t start = TickCount();
        EXPECT_EQ(Read(path, text), c.read);
        EXPECT_LT(TickCount() - start, 5000u);
        if (c.read) {
            EXPECT_EQ(text.size(), c.realSize);
            EXPECT_EQ(Errors().exitCode(), 0);
            EXPECT_TRUE(front.errors.empty());
        } else {
            EXPECT_TRUE(text.empty());
            EXPECT_LT(text.capacity(), size_t{1} << 20);
            EXPECT_EQ(Errors().exitCode(), 1) << "a warning: the run goes on";
            ASSERT_EQ(front.errors.size(), 1u);
            EXPECT_NE(front.errors[0].find("larger than 1 MB"), std::string::npos) << front.errors[0];
        }
    }
}

// Whether the sanitizers run: they reserve terabytes of address space, so an address
// space limit cannot be set under them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

#if defined(__linux__)
// The process's address space now, in bytes.
size_t AddressSpaceInUse() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * 4096;
}
#endif

// A comment that decodes to more than the system grants ends the run with "Not enough
// memory" and code 8, instead of aborting inside the growing buffer.
TEST_F(CommentTest, ACommentBeyondTheMemoryLimitEndsWithCode8) {
#if defined(__linux__)
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space limit under the sanitizers";
    const std::vector<uint8_t> big(size_t{96} << 20, 'k');
    const SubBlockInput sub = CommentBlock(big, true);
    ASSERT_LT(sub.packedData.size(), size_t{1} << 20);
    const std::string path = MakeArchive("big-comment.kez", &sub);
    ArchiveReader archive;
    ASSERT_TRUE(archive.OpenForComment(path));
    ASSERT_NE(archive.FindSubBlock("CMT"), 0u);
    // Room for the decoder and a comment of a few tens of megabytes, not 96.
    const auto readWithinLimit = [&archive] {
        rlimit limit;
        limit.rlim_cur = AddressSpaceInUse() + (size_t{64} << 20);
        limit.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_AS, &limit);
        std::vector<uint8_t> data;
        ReadSubBlockData(archive, nullptr, &data);
        std::_Exit(0);
    };
    EXPECT_EXIT(readWithinLimit(), ::testing::ExitedWithCode(8), "");
#else
    GTEST_SKIP() << "the address space limit is set the Linux way";
#endif
}

TEST_F(CommentTest, SubBlockDataCanGoToAFileAndUnknownMethodsFail) {
    const std::string payload(5000, 'q');
    SubBlockInput sub = CommentBlock(Bytes(payload), true);
    sub.name = "STM";
    const std::string path = MakeArchive("stream.kez", &sub);
    {
        ArchiveReader archive;
        ASSERT_TRUE(archive.OpenForComment(path));
        ASSERT_NE(archive.FindSubBlock("STM"), 0u);
        FileHandle out;
        ASSERT_TRUE(out.Create((root_ / "stream.out").string()));
        EXPECT_TRUE(ReadSubBlockData(archive, &out, nullptr));
        out.Close();
        EXPECT_EQ(ReadFile(root_ / "stream.out"), payload);
    }
    const std::pair<uint8_t, uint8_t> unsupported[] = {{0x36, 29}, {0x2F, 29}, {0x30, 37}};
    for (const auto& [method, version] : unsupported) {
        SCOPED_TRACE(method);
        SubBlockInput odd = CommentBlock(Bytes("abc"), false);
        odd.method = method;
        odd.unpackVersion = version;
        const std::string oddPath = MakeArchive("odd.kez", &odd);
        ArchiveReader archive;
        ASSERT_TRUE(archive.OpenForComment(oddPath));
        ASSERT_NE(archive.FindSubBlock("CMT"), 0u);
        std::vector<uint8_t> data;
        Errors().Reset();
        EXPECT_FALSE(ReadSubBlockData(archive, nullptr, &data));
        EXPECT_EQ(Errors().exitCode(), 0);  // not damage, only unsupported
    }
}

}  // namespace
}  // namespace kez::script_test
