// What a run does when the user's answers are wrong or missing: a wrong password is found
// at the first encrypted entry and asked again, a file that is not the next volume is
// refused at once. Each case says what must be shown and what must not.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/extract_fixture.h"
#include "writer/lz_encoder.h"
#include "writer/pack_job.h"

namespace kez::extract_test {
namespace {

class RunFaultsTest : public ExtractTest {
protected:
    bool MessageContains(std::string_view needle) const {
        return std::any_of(ui.messages.begin(), ui.messages.end(),
                           [&](const std::string& m) { return m.find(needle) != std::string::npos; });
    }
    // A fresh destination and run: no error state, lines or questions of the case before.
    void NewCase() {
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        CurrentRun() = RunState();
        ui.errors.clear();
        ui.messages.clear();
        ui.volumeAsks.clear();
        ui.passwordAgainAsks = 0;
    }
    // The names of everything in the destination, sorted.
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Out()))
            names.push_back(fs::relative(e.path(), Out()).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string Text(size_t lines, int seed) {
    std::string text;
    for (size_t i = 0; i < lines; i++) text += "line " + std::to_string((i * 7 + seed) % 53) + " of the text\n";
    return text;
}

// An encrypted compressed entry first (its decoder has to start again with the next
// password), an encrypted stored one, then a plain one.
void WriteEncryptedArchive(const fs::path& path) {
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    const auto text = Bytes(Text(400, 1));
    LzEncoder encoder;
    FileInput a = StoredFile("a.txt", text);
    a.method = kMethodNormal;
    a.unpackVersion = 29;
    a.packedData = encoder.Encode(text);
    a.encrypt = true;
    ASSERT_TRUE(writer.AddFile(a));
    FileInput b = StoredFile("b.txt", Bytes("beta"));
    b.encrypt = true;
    ASSERT_TRUE(writer.AddFile(b));
    ASSERT_TRUE(writer.AddFile(StoredFile("plain.txt", Bytes("p"))));
    ASSERT_TRUE(writer.SaveTo(path.string(), EndOptions{}));
}

TEST_F(RunFaultsTest, WrongPasswordIsFoundAtTheFirstEncryptedEntry) {
    WriteEncryptedArchive(ArchivePath("enc.kez"));
    struct Case {
        const char* what;
        std::deque<std::string> first;  // answer to the first question (none: cancel)
        std::deque<std::string> again;  // answers after "wrong"
        bool cancelAgain;
        int code;
        int againAsks;
        std::vector<std::string> written;
        std::vector<std::string> mustShow;  // error lines, exactly
    };
    const std::vector<std::string> all = {"a.txt", "b.txt", "plain.txt"};
    const Case cases[] = {
        {"right at once", {"pw"}, {}, false, 0, 0, all, {}},
        {"wrong, then right", {"pw?"}, {"pw"}, false, 0, 1, all, {}},
        {"empty, then right", {""}, {"pw"}, false, 0, 1, all, {}},
        {"wrong three times", {"a"}, {"b", "c"}, false, kExitCrc, 2, {}, {"Wrong password for a.txt"}},
        {"wrong, nobody to ask again", {"a"}, {}, false, kExitCrc, 1, {}, {"Wrong password for a.txt"}},
        {"wrong, then cancel", {"a"}, {}, true, kExitUserBreak, 1, {}, {}},
        {"cancel at the first question", {}, {}, false, kExitUserBreak, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewCase();
        ui.passwords = c.first;
        ui.cancelPassword = c.first.empty();
        ui.passwordsAgain = c.again;
        ui.cancelPasswordAgain = c.cancelAgain;
        const uint32_t claimed = Extract("enc.kez");
        EXPECT_EQ(Errors().exitCode(), c.code);
        EXPECT_EQ(ui.passwordAgainAsks, c.againAsks);
        EXPECT_EQ(Written(), c.written);
        EXPECT_EQ(claimed, c.written.size());  // nothing claimed that is not there
        EXPECT_EQ(ui.errors, c.mustShow);
        // Never the words of damage for a password.
        EXPECT_FALSE(ui.ErrorContains("CRC failed"));
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(Out("a.txt")), Text(400, 1));
            EXPECT_EQ(ReadFile(Out("b.txt")), "beta");
        }
    }
    CurrentRun() = RunState();
}

// An empty encrypted file passes its check whatever the password: the password is
// judged at the next encrypted file that has data.
TEST_F(RunFaultsTest, AnEmptyEncryptedFileDoesNotConfirmThePassword) {
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    FileInput empty = StoredFile("0-empty.txt", {});
    empty.encrypt = true;
    ASSERT_TRUE(writer.AddFile(empty));
    FileInput b = StoredFile("b.txt", Bytes("beta"));
    b.encrypt = true;
    ASSERT_TRUE(writer.AddFile(b));
    Save(writer, "empty-first.kez");
    ui.passwords = {"not it"};
    ui.passwordsAgain = {"pw"};
    EXPECT_EQ(Extract("empty-first.kez"), 2u);
    EXPECT_EQ(ui.passwordAgainAsks, 1);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ReadFile(Out("b.txt")), "beta");
}

// A solid archive split into volumes, its first entry larger than a volume: the second
// password reads the entry again from the volume where it begins, and the solid stream
// behind it decodes as if the first password had been right.
TEST_F(RunFaultsTest, WrongPasswordInSolidVolumesIsAskedAgain) {
    const fs::path src = ArchivePath("src");
    fs::create_directories(src);
    WriteFile(src / "1-big.bin", Pattern(60000, 5));
    WriteFile(src / "2-text.txt", Bytes(Text(2000, 2)));
    WriteFile(src / "3-more.bin", Pattern(9000, 6));
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        const std::string first = solid ? "s.part1.kez" : "n.part1.kez";
        PackOptions options;
        options.password = "pw";
        options.solid = solid;
        options.volumeSize = 20000;
        options.archivePath = ArchivePath(first).string();
        options.inputs = {src.string() + "/"};
        const PackResult result = RunPackJob(options);
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_GE(result.written.size(), 3u);

        NewCase();
        ui.passwords = {"not it"};
        ui.passwordsAgain = {"pw"};
        EXPECT_EQ(Extract(first), 3u);
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_EQ(ui.passwordAgainAsks, 1);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        for (const char* name : {"1-big.bin", "2-text.txt", "3-more.bin"}) {
            EXPECT_EQ(ReadFile(Out(name)), ReadFile(src / name)) << name;
        }
    }
}

// Three volumes of one file; the end blocks carry the volume numbers when `numbered`.
void WriteNumberedVolumes(const std::vector<fs::path>& paths, const std::string& entryName,
                          std::span<const uint8_t> data, bool numbered) {
    const size_t part = data.size() / 3;
    for (size_t v = 0; v < 3; v++) {
        ArchiveOptions options;
        options.volume = true;
        options.firstVolume = v == 0;
        ArchiveWriter writer(options);
        const size_t from = v * part;
        const size_t to = v == 2 ? data.size() : from + part;
        const std::span<const uint8_t> piece = data.subspan(from, to - from);
        FileInput desc = StoredFile(entryName, piece);
        desc.unpSize = static_cast<int64_t>(data.size());
        desc.fileCrc = v == 2 ? Crc32(data) : Crc32(piece);
        desc.extraFlags = static_cast<uint16_t>((v > 0 ? kFileSplitBefore : 0) | (v < 2 ? kFileSplitAfter : 0));
        ASSERT_TRUE(writer.AddFile(desc));
        EndOptions end;
        end.nextVolume = v < 2;
        if (numbered) end.volumeNumber = static_cast<uint16_t>(v);
        ASSERT_TRUE(writer.SaveTo(paths[v].string(), end));
    }
}

TEST_F(RunFaultsTest, AFileThatIsNotTheNextVolumeIsRefusedAtOnce) {
    const auto data = Pattern(30000, 8);
    fs::create_directories(ArchivePath("moved"));
    fs::create_directories(ArchivePath("other"));
    const std::vector<fs::path> mine = {ArchivePath("v.exe"), ArchivePath("moved") / "v.k00",
                                        ArchivePath("moved") / "v.k01"};
    WriteNumberedVolumes(mine, "big.bin", data, true);
    // Another archive's volumes: the same numbers, another entry continued.
    const std::vector<fs::path> other = {ArchivePath("other") / "w.exe", ArchivePath("other") / "w.k00",
                                         ArchivePath("other") / "w.k01"};
    WriteNumberedVolumes(other, "other.bin", Pattern(30000, 9), true);
    // This archive's volumes without numbers, for the first volume offered again.
    const std::vector<fs::path> plain = {ArchivePath("other") / "p.exe", ArchivePath("other") / "p.k00",
                                         ArchivePath("other") / "p.k01"};
    WriteNumberedVolumes(plain, "big.bin", data, false);

    struct Case {
        const char* what;
        fs::path offered;
    };
    const Case wrong[] = {
        {"the third volume given as the second", mine[2]},
        {"another archive's second volume", other[1]},
        {"a first volume", plain[0]},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.what);
        NewCase();
        // The wrong file, then (asked again) the right one.
        ui.volumeAnswers = {c.offered.string(), mine[1].string()};
        EXPECT_EQ(Extract("v.exe"), 1u);
        EXPECT_EQ(ui.volumeAsks.size(), 2u);
        EXPECT_TRUE(MessageContains(c.offered.string() + " is not the next volume of this archive"));
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(ui.errors.empty());
        EXPECT_TRUE(ReadFile(Out("big.bin")) == std::string(data.begin(), data.end()));

        // The wrong file and then a cancel: the volume is absent (the refusal said again
        // as a reason), nothing is damaged.
        NewCase();
        ui.volumeAnswers = {c.offered.string()};
        Extract("v.exe");
        EXPECT_EQ(ui.volumeAsks.size(), 2u);
        EXPECT_EQ(Errors().exitCode(), kExitUserBreak);
        ASSERT_EQ(ui.errors.size(), 2u);
        EXPECT_EQ(ui.errors[0], c.offered.string() + " is not the next volume of this archive");
        EXPECT_NE(ui.errors[1].find("The required volume is absent"), std::string::npos);
        EXPECT_FALSE(fs::exists(Out("big.bin")));
    }
    CurrentRun() = RunState();
}

}  // namespace
}  // namespace kez::extract_test
