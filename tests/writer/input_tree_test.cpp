// Real trees through the tree walk and the pack job: odd items (names that are not
// UTF-8, FIFOs, sockets, devices, unreadable files, links of every kind, "\" in a name,
// duplicates, the archive inside the tree), Unix modes in the headers, link entries, and
// what the module does with them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "archive/block_format.h"
#include "support/archive_headers.h"
#include "support/extract_fixture.h"
#include "support/pack_data.h"
#include "writer/input_tree.h"
#include "writer/pack_job.h"

namespace kez::extract_test {
namespace {

using namespace pack_test;
using testing_support::ReadHeaders;

bool AnyContains(const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
    for (const std::string& line : lines)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

class PackTreeTest : public ExtractTest {
protected:
    fs::path Src(const std::string& leaf = {}) const { return leaf.empty() ? ArchivePath("src") : ArchivePath("src") / leaf; }

    void Chmod(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

    // A socket file bound at `path` (closed again; the file stays).
    bool MakeSocket(const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof addr.sun_path) {
            ::close(fd);
            return false;
        }
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
};

TEST_F(PackTreeTest, OddTreeIsStoredLikeTarStoresIt) {
    fs::create_directories(Src("private"));
    WriteFile(Src("plain.txt"), Text(5000, 1));
    Chmod(Src("plain.txt"), 0640);
    WriteFile(Src("run.sh"), Bytes("#!/bin/sh\necho hi\n"));
    Chmod(Src("run.sh"), 0755);
    WriteFile(Src("private/key"), Bytes("secret"));
    Chmod(Src("private"), 0700);
    WriteFile(Src("latin1-\xe9"), Bytes("latin"));
    WriteFile(Src("back\\slash"), Bytes("x"));
    ASSERT_EQ(::mkfifo(Src("fifo").c_str(), 0644), 0);
    const bool socketMade = MakeSocket(Src("sock"));
    const bool deviceMade = ::mknod(Src("null-device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fs::create_symlink("nowhere", Src("dangling"));
    fs::create_symlink("/etc/passwd", Src("passwd-link"));
    fs::create_directory_symlink("private", Src("linked-dir"));
    // An old archive of the same name inside the tree: never packed into itself.
    WriteFile(Src("self.kez"), Bytes("old archive"));

    PackOptions options;
    options.method = PackMethod::kLz;
    options.solid = true;
    options.archivePath = Src("self.kez").string();
    // The second input repeats a name the first one stores.
    options.inputs = {Src().string() + "/", Src("plain.txt").string()};
    std::vector<std::string> told;
    options.onSkip = [&](const std::string& line) { told.push_back(line); };
    const PackResult result = RunPackJob(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(told, result.skipped);

    struct Skipped {
        const char* name;
        const char* reason;
        bool expected;
    };
    const Skipped skipped[] = {
        {"fifo", "FIFO", true},
        {"sock", "socket", socketMade},
        {"null-device", "device", deviceMade},
        {"back\\slash", "holds \"\\\"", true},
        {"self.kez", "archive being written", true},
        {"plain.txt", "already stored under this name", true},
    };
    for (const Skipped& s : skipped) {
        if (!s.expected) continue;
        EXPECT_TRUE(AnyContains(result.skipped, s.name, s.reason)) << s.name;
    }
    size_t expectedSkips = 4 + (socketMade ? 1 : 0) + (deviceMade ? 1 : 0);
    EXPECT_EQ(result.skipped.size(), expectedSkips);

    struct Stored {
        const char* name;
        uint32_t attributes;
        uint8_t method;
        int64_t size;
    };
    const Stored stored[] = {
        {"plain.txt", 0100640, 0x33, 5000},
        {"run.sh", 0100755, 0x33, 18},
        {"private", 0040700, 0x30, 0},
        {"private\\key", 0100644, 0x33, 6},
        {"latin1-\\xe9", 0100644, 0x33, 5},
        {"dangling", 0120777, 0x30, 7},
        {"passwd-link", 0120777, 0x30, 11},
        {"linked-dir", 0120777, 0x30, 7},
    };
    const auto headers = ReadHeaders(options.archivePath);
    EXPECT_EQ(headers.size(), std::size(stored));
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.name);
        const auto it = headers.find(s.name);
        ASSERT_NE(it, headers.end());
        EXPECT_EQ(it->second.hostOS, 3);
        EXPECT_EQ(it->second.attributes, s.attributes) << std::oct << it->second.attributes;
        EXPECT_EQ(it->second.unpSize, s.size);
        EXPECT_EQ(it->second.method, s.method);
        // Folders carry the directory marker; nothing else does.
        EXPECT_EQ((it->second.flags & kFileDirectory) == kFileDirectory, (s.attributes & 0170000) == 0040000);
    }
    // The link's data is its target, not the file it points to.
    EXPECT_EQ(result.linksAdded, 3u);

    // The module extracts the files byte for byte with their modes and makes the links
    // that stay inside the destination; the one leading out is refused with a warning.
    fs::copy_file(options.archivePath, ArchivePath("tree.kez"));
    Extract("tree.kez");
    EXPECT_EQ(ReadFile(Out("plain.txt")), ReadFile(Src("plain.txt")));
    EXPECT_EQ(ReadFile(Out("private/key")), "secret");
    EXPECT_EQ(ReadFile(Out("latin1-\xe9")), "latin");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const mode_t kept = ::geteuid() == 0 ? 0 : mask;
    auto modeOf = [&](std::string_view name) {
        struct stat st{};
        return ::lstat(Out(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(modeOf("plain.txt"), 0640u & ~kept);
    EXPECT_EQ(modeOf("run.sh"), 0755u & ~kept);
    EXPECT_EQ(modeOf("private"), 0700u & ~kept);
    EXPECT_EQ(fs::read_symlink(Out("dangling")), "nowhere");
    EXPECT_EQ(fs::read_symlink(Out("linked-dir")), "private");
    // A link leading outside is made as a link, its target text unchanged, as tar makes
    // it: nothing is ever written through it.
    EXPECT_EQ(fs::read_symlink(Out("passwd-link")), "/etc/passwd");
    EXPECT_EQ(Errors().exitCode(), 0);
}

TEST_F(PackTreeTest, FollowLinksStoresWhatLinksPointTo) {
    fs::create_directories(Src("dir"));
    WriteFile(Src("dir/file"), Bytes("content"));
    fs::create_symlink("dir/file", Src("file-link"));
    fs::create_directory_symlink("dir", Src("dir-link"));
    fs::create_symlink("nowhere", Src("dangling"));
    fs::create_directory_symlink("..", Src("dir/loop"));

    PackOptions options;
    options.followLinks = true;
    options.archivePath = ArchivePath("follow.kez").string();
    options.inputs = {Src().string() + "/"};
    const PackResult result = RunPackJob(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(AnyContains(result.skipped, "dangling", "points to nothing"));
    EXPECT_TRUE(AnyContains(result.skipped, "loop", "loop"));
    const auto headers = ReadHeaders(options.archivePath);
    for (const char* name : {"dir", "dir\\file", "file-link", "dir-link", "dir-link\\file"}) {
        EXPECT_EQ(headers.count(name), 1u) << name;
    }
    EXPECT_EQ(headers.at("file-link").attributes & 0170000, 0100000u);
    EXPECT_EQ(headers.at("dir-link").attributes & 0170000, 0040000u);
    EXPECT_EQ(result.linksAdded, 0u);
}

// As root every file is readable: the unreadable cases run in a child that gives up
// root first.
TEST_F(PackTreeTest, UnreadableItemsAreSkippedWithTheReason) {
    fs::create_directories(Src("closed"));
    WriteFile(Src("closed/inner"), Bytes("inner"));
    WriteFile(Src("locked.txt"), Bytes("locked"));
    WriteFile(Src("open.txt"), Bytes("open"));
    Chmod(Src("locked.txt"), 0);
    Chmod(Src("closed"), 0);
    const fs::path out = ArchivePath("drop");
    fs::create_directories(out);
    Chmod(out, 0777);
    Chmod(root_, 0755);
    Chmod(Src(), 0755);
    Chmod(Src("open.txt"), 0644);

    PackOptions options;
    options.archivePath = (out / "u.kez").string();
    options.inputs = {Src().string() + "/"};
    PackResult result;
    if (::geteuid() != 0) {
        result = RunPackJob(options);
    } else {
        const fs::path report = out / "skipped.txt";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const PackResult r = RunPackJob(options);
            FILE* f = std::fopen(report.c_str(), "w");
            if (f == nullptr) ::_exit(4);
            for (const std::string& line : r.skipped) std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
            ::_exit(r.ok ? 0 : 5);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        result.ok = true;
        std::string line;
        for (char c : ReadFile(report)) {
            if (c == '\n') {
                result.skipped.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
    }
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(AnyContains(result.skipped, "locked.txt", "Permission denied"));
    EXPECT_TRUE(AnyContains(result.skipped, "closed", "Permission denied"));
    EXPECT_EQ(result.skipped.size(), 2u);
    const auto headers = ReadHeaders(options.archivePath);
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.count("open.txt"), 1u);
}

TEST_F(PackTreeTest, NamePartsKeepTheirBytes) {
    struct Case {
        std::string bytes;
        std::u16string name;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"latin1-\xe9", u"latin1-\xdce9"},
        {"\xc3", u"\xdcc3"},                       // a lead byte without its trail
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},   // an encoded surrogate is not UTF-8
        {"\xc0\xaf", u"\xdcc0\xdcaf"},             // an overlong "/"
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},     // outside the 16-bit plane
    };
    for (const Case& c : cases) EXPECT_EQ(NamePartToArchive(c.bytes), c.name) << c.bytes;
}

// Names that differ only in case are two files here and one where case is ignored: both
// are stored, with one warning per clash (none for the children of two clashing
// folders, nor for names that merely look alike), and the pack ends with code 1.
TEST_F(PackTreeTest, NamesThatDifferOnlyInCaseAreKeptWithAWarning) {
    const std::map<std::string, std::string> files = {
        {"Docs/readme", "a"},         {"docs/readme", "b"},       // folders clash, children not reported
        {"x/\xc3\x84rger", "c"},       {"x/\xc3\xa4rger", "d"},     // Latin-1 letters
        {"x/\xc5\x81odz", "e"},        {"x/\xc5\x82odz", "f"},      // Latin Extended-A
        {"x/\xd0\x94om", "g"},         {"x/\xd0\xb4om", "h"},       // Cyrillic
        {"x/\xce\xa3", "i"},           {"x/\xcf\x83", "j"},         // Greek
        {"x/Makefile", "k"},          {"x/MAKEFILE", "l"},
        {"x/stra\xc3\x9f" "e", "m"},   {"x/strasse", "n"},         // look alike, not one name
        {"x/file1", "o"},             {"x/file2", "p"},
    };
    for (const auto& [name, data] : files) {
        fs::create_directories(Src(name).parent_path());
        WriteFile(Src(name), Bytes(data));
    }
    ScanResult found = ScanInputs({Src().string() + "/"}, ScanOptions{});
    ASSERT_TRUE(found.error.empty()) << found.error;
    EXPECT_TRUE(found.skipped.empty());
    EXPECT_EQ(found.items.size(), files.size() + 3);  // and the folders Docs, docs, x
    ASSERT_EQ(found.warnings.size(), 6u);
    for (const char* clash : {"docs", "x/\xc3\xa4rger", "x/\xc5\x82odz", "x/\xd0\xb4om", "x/\xcf\x83", "x/Makefile"}) {
        EXPECT_TRUE(AnyContains(found.warnings, std::string("/") + clash + ": ", "only in case")) << clash;
    }

    PackOptions options;
    options.archivePath = ArchivePath("case.kez").string();
    options.inputs = {Src().string() + "/"};
    std::vector<std::string> told;
    options.onWarning = [&](const std::string& line) { told.push_back(line); };
    const PackResult result = RunPackJob(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.warnings, found.warnings);
    EXPECT_EQ(told, found.warnings);
    EXPECT_EQ(result.filesAdded, files.size());
    Extract("case.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(Out(name)), data) << name;
}

}  // namespace
}  // namespace kez::extract_test
