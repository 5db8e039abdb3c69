#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_handle_calls.h"
#include "platform_fixture.h"
#include "runtime/error_state.h"
#include "support/recording_front_end.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kez {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Wraps the real system calls: counts reads and writes, and fails them on request.
struct FaultyCalls {
    static inline int writeCalls = 0;
    static inline int readCalls = 0;
    // A write fails this many times, having written half of its bytes.
    static inline int halfWriteFailures = 0;
    // Reads above this size fail (0: none fail).
    static inline uint32_t failReadsAbove = 0;
    // The kind every handle reports, or kUnknown for the real one.
    static inline FileKind kind = FileKind::kUnknown;

    static bool Write(intptr_t handle, const void* data, uint32_t size, uint32_t* done) {
        writeCalls++;
        if (halfWriteFailures > 0 && size > 1) {
            halfWriteFailures--;
            NativeFileSystemCalls().write(handle, data, size / 2, done);
            return false;
        }
        return NativeFileSystemCalls().write(handle, data, size, done);
    }
    static bool Read(intptr_t handle, void* buffer, uint32_t size, uint32_t* done) {
        readCalls++;
        if (failReadsAbove != 0 && size > failReadsAbove) {
            *done = 0;
            return false;
        }
        return NativeFileSystemCalls().read(handle, buffer, size, done);
    }
    static FileKind Kind(intptr_t handle) {
        return kind != FileKind::kUnknown ? kind : NativeFileSystemCalls().kind(handle);
    }
};

// Installs FaultyCalls for the life of the object.
class FaultyCallsScope {
public:
    FaultyCallsScope() {
        FaultyCalls::writeCalls = FaultyCalls::readCalls = FaultyCalls::halfWriteFailures = 0;
        FaultyCalls::failReadsAbove = 0;
        FaultyCalls::kind = FileKind::kUnknown;
        calls_ = NativeFileSystemCalls();
        calls_.write = FaultyCalls::Write;
        calls_.read = FaultyCalls::Read;
        calls_.kind = FaultyCalls::Kind;
        previous_ = SetFileSystemCallsForTest(&calls_);
    }
    ~FaultyCallsScope() { SetFileSystemCallsForTest(previous_); }
    FaultyCallsScope(const FaultyCallsScope&) = delete;
    FaultyCallsScope& operator=(const FaultyCallsScope&) = delete;

private:
    FileSystemCalls calls_{};
    const FileSystemCalls* previous_ = nullptr;
};

class FileHandleTest : public ::testing::Test {
protected:
    void SetUp() override { Errors().Reset(); }
    TempFolder folder;
};

TEST_F(FileHandleTest, SeekMovesToTheExpectedPlace) {
    WriteBytes(folder.Native("h.bin"), Pattern(100));
    FileHandle file;
    ASSERT_TRUE(file.Open(folder.Name("h.bin")));
    struct Step {
        int64_t offset;
        int origin;
        int64_t position;  // expected afterwards
    };
    // Negative offsets from the end or the current place become absolute positions.
    const Step steps[] = {
        {-10, kSeekEnd, 90}, {5, kSeekCurrent, 95}, {-30, kSeekCurrent, 65},
        {10, kSeekBegin, 10}, {0, kSeekEnd, 100},  {-100, kSeekEnd, 0},
        {250, kSeekBegin, 250},  // past the end is allowed
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(file.Seek(s.offset, s.origin)) << s.offset << " from " << s.origin;
        EXPECT_EQ(file.Tell(), s.position) << s.offset << " from " << s.origin;
    }
    // Before the start: refused, the position stays, and Size leaves it too.
    ASSERT_TRUE(file.Seek(40, kSeekBegin));
    EXPECT_FALSE(file.TrySeek(-101, kSeekEnd));
    EXPECT_FALSE(file.TrySeek(-41, kSeekCurrent));
    EXPECT_EQ(file.Tell(), 40);
    EXPECT_EQ(file.Size(), 100);
    EXPECT_EQ(file.Tell(), 40);
    // Reading from 90 gives the last 10 bytes, then end of file.
    ASSERT_TRUE(file.Seek(-10, kSeekEnd));
    uint8_t buffer[32];
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 10);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(Pattern(100)[90]));
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(file.ReadByte(), 0);
}

TEST_F(FileHandleTest, ClosedFileIgnoresSeeksAndCountsCloses) {
    FileHandle file;
    EXPECT_TRUE(file.TrySeek(10, kSeekBegin));
    EXPECT_TRUE(file.Seek(-10, kSeekEnd));
    EXPECT_FALSE(file.IsStreamDevice());
    EXPECT_EQ(file.CloseGeneration(), 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.CloseGeneration(), 1u);

    WriteBytes(folder.Native("g.bin"), Pattern(50));
    ASSERT_TRUE(file.Open(folder.Name("g.bin")));
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.CloseGeneration(), 3u);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileHandleTest, PositionGuardRestoresUnlessTheFileWasClosed) {
    WriteBytes(folder.Native("g.bin"), Pattern(50));
    FileHandle file;
    ASSERT_TRUE(file.Open(folder.Name("g.bin")));
    ASSERT_TRUE(file.Seek(40, kSeekBegin));
    {
        FilePositionGuard guard(file);
        ASSERT_TRUE(file.Seek(3, kSeekBegin));
    }
    EXPECT_EQ(file.Tell(), 40);
    {
        FilePositionGuard guard(file);
        // Closed and opened again (as on a volume change): the old position means nothing.
        file.Close();
        ASSERT_TRUE(file.Open(folder.Name("g.bin")));
        ASSERT_TRUE(file.Seek(7, kSeekBegin));
    }
    EXPECT_EQ(file.Tell(), 7);
}

TEST_F(FileHandleTest, WriteOfNothingMakesNoSystemCall) {
    FileHandle file;
    ASSERT_TRUE(file.Create(folder.Name("w.bin")));
    FaultyCallsScope calls;
    file.Write(nullptr, 0);
    EXPECT_EQ(FaultyCalls::writeCalls, 0);
    const std::string data = Pattern(300);
    file.Write(data.data(), data.size());
    EXPECT_EQ(FaultyCalls::writeCalls, 1);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(folder.Native("w.bin")), data);
}

TEST_F(FileHandleTest, RetriedWriteRewritesTheWholeBufferFromWhereItBegan) {
    RecordingFrontEnd frontEnd;
    frontEnd.retryAnswers = {true, true};
    FileHandle file;
    ASSERT_TRUE(file.Create(folder.Name("r.bin")));
    const std::string head = "head:";
    file.Write(head.data(), head.size());
    FaultyCallsScope calls;
    FaultyCalls::halfWriteFailures = 2;  // two half-done failures, each answered Retry
    const std::string data = Pattern(1000);
    file.Write(data.data(), data.size());
    EXPECT_EQ(FaultyCalls::writeCalls, 3);
    EXPECT_EQ(frontEnd.retryNames, (std::vector<std::string>{folder.Name("r.bin"),
                                                            folder.Name("r.bin")}));
    EXPECT_EQ(file.Tell(), static_cast<int64_t>(head.size() + data.size()));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(folder.Native("r.bin")), head + data);
    EXPECT_EQ(Errors().exitCode(), 0);
}

TEST_F(FileHandleTest, FailedWriteWithoutReportingReturnsQuietly) {
    RecordingFrontEnd frontEnd;
    FileHandle file;
    ASSERT_TRUE(file.Create(folder.Name("q.bin")));
    file.reportErrors = false;
    FaultyCallsScope calls;
    FaultyCalls::halfWriteFailures = 1;
    file.Write(Pattern(10).data(), 10);
    EXPECT_TRUE(frontEnd.retryNames.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
}

TEST_F(FileHandleTest, FailedReadFromAStreamIsRetriedWithTheStreamLimit) {
    WriteBytes(folder.Native("p.bin"), Pattern(70000));
    struct Case {
        FileKind kind;
        int32_t result;  // of Read(65536) when reads above 20000 bytes fail
        int readCalls;
    };
    const Case cases[] = {
        {FileKind::kPipe, 20000, 2},
        {FileKind::kCharacter, 20000, 2},
        {FileKind::kDisk, -1, 1},
    };
    for (const Case& c : cases) {
        FileHandle file;
        ASSERT_TRUE(file.Open(folder.Name("p.bin")));
        file.reportErrors = false;
        FaultyCallsScope calls;
        FaultyCalls::failReadsAbove = 20000;
        FaultyCalls::kind = c.kind;
        std::vector<uint8_t> buffer(65536);
        EXPECT_EQ(file.Read(buffer.data(), buffer.size()), c.result) << static_cast<int>(c.kind);
        EXPECT_EQ(FaultyCalls::readCalls, c.readCalls) << static_cast<int>(c.kind);
        // A small read is not limited and is not retried.
        FaultyCalls::readCalls = 0;
        EXPECT_EQ(file.Read(buffer.data(), 100), 100);
        EXPECT_EQ(FaultyCalls::readCalls, 1);
    }
}

TEST_F(FileHandleTest, StreamDevicesAreRecognised) {
    FileHandle device;
#ifdef _WIN32
    ASSERT_TRUE(device.Open("NUL"));
#else
    ASSERT_TRUE(device.Open("/dev/null"));
#endif
    EXPECT_TRUE(device.IsStreamDevice());
    uint8_t buffer[16];
    EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 0);
    WriteBytes(folder.Native("d.bin"), "x");
    FileHandle disk;
    ASSERT_TRUE(disk.Open(folder.Name("d.bin")));
    EXPECT_FALSE(disk.IsStreamDevice());
}

#ifndef _WIN32
TEST_F(FileHandleTest, NamedPipeIsAStreamDevice) {
    const std::string name = folder.Name("fifo");
    ASSERT_EQ(mkfifo(folder.Native("fifo").c_str(), 0600), 0);
    FileHandle pipe;
    // Opened for reading and writing, so that opening does not wait for a writer.
    ASSERT_TRUE(pipe.Open(name, {}, true));
    EXPECT_TRUE(pipe.IsStreamDevice());
    pipe.Write("through", 7);
    char buffer[65536];
    EXPECT_EQ(pipe.Read(buffer, sizeof(buffer)), 7);
    EXPECT_EQ(std::string(buffer, 7), "through");
}
#endif

#ifndef _WIN32
// Nothing is created, chmod-ed or timed through a symbolic link.
TEST_F(FileHandleTest, LinksAreNeverFollowedForOutput) {
    const std::string target = folder.Native("target");
    WriteBytes(target, "kept");
    ::chmod(target.c_str(), 0644);
    ASSERT_EQ(::symlink(target.c_str(), folder.Native("link").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.Native("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(folder.Native("dir").c_str(), folder.Native("dir-link").c_str()), 0);

    EXPECT_TRUE(IsSymbolicLink(folder.Name("link")));
    EXPECT_FALSE(IsSymbolicLink(folder.Name("target")));
    EXPECT_FALSE(IsSymbolicLink(folder.Name("missing")));
    EXPECT_TRUE(PathCrossesLink(folder.Name("dir-link") + "\\file"));
    EXPECT_TRUE(PathCrossesLink(folder.Name("dir-link") + "\\sub\\file"));
    EXPECT_FALSE(PathCrossesLink(folder.Name("dir") + "\\file"));
    EXPECT_FALSE(PathCrossesLink(folder.Name("dir-link")));  // the last part is not a way through

    FileHandle out;
    EXPECT_FALSE(out.Create(folder.Name("link")));
    EXPECT_FALSE(WriteUnixMode(folder.Name("link"), {}, 0100600));
    EXPECT_FALSE(WriteAttributes(folder.Name("link"), {}, kAttrReadOnly));
    TimeRecord old{};
    old.year = 1999;
    old.month = 1;
    old.day = 2;
    SetTimesByName(folder.Name("link"), &old, nullptr, nullptr);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_GT(st.st_mtime, 946684800);  // not moved back to 1999
    EXPECT_EQ(ReadBytes(target), "kept");

    // Special bits never come back; the umask applies unless the user is the superuser.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_TRUE(WriteUnixMode(folder.Name("target"), {}, 0106775));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u & ~(::geteuid() == 0 ? 0u : mask));

    EXPECT_TRUE(MakeSymbolicLink("../elsewhere", folder.Name("made")));
    char buffer[64] = {};
    EXPECT_EQ(::readlink(folder.Native("made").c_str(), buffer, sizeof buffer - 1), 12);
    EXPECT_STREQ(buffer, "../elsewhere");
    EXPECT_FALSE(MakeSymbolicLink("again", folder.Name("made")));  // taken
    EXPECT_FALSE(MakeSymbolicLink("", folder.Name("empty")));
}
#endif

TEST_F(FileHandleTest, CloseAndDeleteHonoursDeleteOnAbort) {
    FileHandle kept;
    ASSERT_TRUE(kept.Create(folder.Name("kept.bin")));
    kept.Write("abc", 3);
    kept.deleteOnAbort = false;
    EXPECT_FALSE(kept.CloseAndDelete());
    EXPECT_TRUE(kept.IsOpen());
    EXPECT_TRUE(PathExists(folder.Name("kept.bin")));
    // CloseAll cannot remove it either: that slot stays and the result says so.
    EXPECT_FALSE(FileHandle::CloseAll());
    EXPECT_TRUE(kept.IsOpen());
    // Once allowed, the next CloseAll closes and deletes it.
    kept.deleteOnAbort = true;
    EXPECT_TRUE(FileHandle::CloseAll());
    EXPECT_FALSE(kept.IsOpen());
    EXPECT_FALSE(PathExists(folder.Name("kept.bin")));

    // A file opened for reading is closed by CloseAll but never deleted.
    WriteBytes(folder.Native("in.bin"), "data");
    FileHandle input;
    ASSERT_TRUE(input.Open(folder.Name("in.bin")));
    EXPECT_TRUE(FileHandle::CloseAll());
    EXPECT_FALSE(input.IsOpen());
    EXPECT_TRUE(PathExists(folder.Name("in.bin")));
}

TEST_F(FileHandleTest, DestructorRemovesOnlyUnclosedOutput) {
    {
        FileHandle half;
        ASSERT_TRUE(half.Create(folder.Name("half.bin")));
        half.Write("abc", 3);
    }
    EXPECT_FALSE(PathExists(folder.Name("half.bin")));
    {
        FileHandle done;
        ASSERT_TRUE(done.Create(folder.Name("done.bin")));
        done.Write("abc", 3);
        EXPECT_TRUE(done.Close());
    }
    EXPECT_EQ(ReadBytes(folder.Native("done.bin")), "abc");
    {
        FileHandle keep;
        ASSERT_TRUE(keep.Create(folder.Name("keep.bin")));
        keep.Write("xyz", 3);
        keep.deleteOnAbort = false;
    }
    // Kept and closed: the data is complete and the file can be removed (no open handle).
    EXPECT_EQ(ReadBytes(folder.Native("keep.bin")), "xyz");
    EXPECT_TRUE(RemoveFile(folder.Name("keep.bin")));
    // No slot of the destroyed objects is left behind for CloseAll to touch.
    EXPECT_TRUE(FileHandle::CloseAll());
}

TEST_F(FileHandleTest, The257thOpenFileIsOutsideTheRegistry) {
    constexpr int kFiles = 257;
    std::vector<std::unique_ptr<FileHandle>> files;
    for (int i = 0; i < kFiles; i++) {
        files.push_back(std::make_unique<FileHandle>());
        ASSERT_TRUE(files.back()->Create(folder.Name("f" + std::to_string(i))));
        files.back()->Write("z", 1);
    }
    EXPECT_TRUE(FileHandle::CloseAll());
    for (int i = 0; i < kFiles - 1; i++) {
        EXPECT_FALSE(files[i]->IsOpen()) << i;
        EXPECT_FALSE(PathExists(folder.Name("f" + std::to_string(i)))) << i;
    }
    // The last one works normally and is still open, with its data.
    FileHandle& last = *files.back();
    EXPECT_TRUE(last.IsOpen());
    last.Write("q", 1);
    EXPECT_EQ(last.Size(), 2);
    EXPECT_TRUE(last.Close());
    EXPECT_EQ(ReadBytes(folder.Native("f256")), "zq");
}

TEST_F(FileHandleTest, NamesArePassedByTheNameRule) {
    // Only a 16-bit name: the file is found under it, and the recorded 8-bit name is its
    // conversion, naming the same file.
    const std::u16string wide = folder.WideName(u"caf\u00e9 \u00fc.txt");
    {
        FileHandle out;
        ASSERT_TRUE(out.Create({}, wide));
        out.Write("w", 1);
        ASSERT_TRUE(out.Close());
    }
    FileHandle in;
    ASSERT_TRUE(in.Open({}, wide));
#ifdef _WIN32
    const std::string expected = folder.Name("caf\xE9 \xFC.txt");  // ANSI code page 1252
#else
    const std::string expected = folder.Name("caf\xC3\xA9 \xC3\xBC.txt");  // UTF-8
#endif
    EXPECT_EQ(std::string(in.GetName()), expected);
    EXPECT_EQ(std::u16string(in.GetWideName()), wide);
    EXPECT_TRUE(PathExists(in.GetName()));
    EXPECT_EQ(in.ReadByte(), 'w');
    // Opened again by its own recorded names (as on a volume change).
    in.Close();
    ASSERT_TRUE(in.Open(in.GetName(), in.GetWideName()));
    EXPECT_EQ(std::string(in.GetName()), expected);
    EXPECT_EQ(std::u16string(in.GetWideName()), wide);

    // Both names given: the 16-bit one decides where the platform has 16-bit calls; the
    // 8-bit one is kept for messages. Either way this pair names the same file.
    FileHandle both;
    ASSERT_TRUE(both.Open(expected, wide));
    EXPECT_EQ(std::string(both.GetName()), expected);

    // "\" separates folders on every platform.
    std::filesystem::create_directory(folder.Native("sub"));
    FileHandle nested;
    ASSERT_TRUE(nested.Create(folder.Name("sub\\inner.txt")));
    nested.Write("n", 1);
    ASSERT_TRUE(nested.Close());
    EXPECT_EQ(ReadBytes(folder.Native("sub") / "inner.txt"), "n");

    // Names of 1024 characters or more are refused rather than cut.
    FileHandle longName;
    EXPECT_FALSE(longName.Create(folder.Name(std::string(1024, 'a'))));
    EXPECT_FALSE(longName.IsOpen());
    EXPECT_FALSE(longName.Open(std::string(1024, 'a')));
}

TEST_F(FileHandleTest, OpenAndCreateFailuresAreReportedOnlyByTheReportingForms) {
    // Linux adds the system's reason; Windows keeps its own texts.
#ifdef _WIN32
    const std::string missingReason;
#else
    const std::string missingReason = ": No such file or directory";
#endif
    RecordingFrontEnd frontEnd;
    const std::string missing = folder.Name("missing.bin");
    FileHandle file;
    EXPECT_FALSE(file.Open(missing));
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_FALSE(file.OpenOrReport(missing));
    EXPECT_EQ(frontEnd.errors, std::vector<std::string>{"Cannot open " + missing + missingReason});
    EXPECT_EQ(Errors().exitCode(), 0);

    // A folder is not a file: it cannot be opened as one.
    EXPECT_FALSE(file.Open(folder.Name()));

    // After an earlier file, a failure names the file asked for, also when only its
    // 16-bit name was given.
    WriteBytes(folder.Native("there.bin"), "t");
    ASSERT_TRUE(file.Open(folder.Name("there.bin")));
    EXPECT_FALSE(file.OpenOrReport({}, folder.WideName(u"gone.bin")));
    EXPECT_EQ(frontEnd.errors.back(), "Cannot open " + folder.Name("gone.bin") + missingReason);
    EXPECT_EQ(std::string(file.GetName()), folder.Name("there.bin"));  // unchanged
    file.Close();
    frontEnd.errors.clear();

    const std::string noFolder = folder.Name("none\\x.bin");
    EXPECT_FALSE(file.Create(noFolder));
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_FALSE(file.CreateOrReport(noFolder));
    EXPECT_EQ(frontEnd.errors.back(), "Cannot create " + noFolder + missingReason);
    EXPECT_EQ(Errors().exitCode(), kExitCreate);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileHandleTest, ReserveSizeAndTruncate) {
    FileHandle file;
    ASSERT_TRUE(file.Create(folder.Name("s.bin")));
    file.ReserveSize(5000);
    EXPECT_EQ(file.Tell(), 0);
    // Only where the system gains from it is the file extended ahead.
    EXPECT_EQ(file.Size(), ReservesFileSpace() ? 5000 : 0);
    const std::string data = Pattern(64);
    file.Write(data.data(), data.size());
    ASSERT_TRUE(file.Seek(30, kSeekBegin));
    EXPECT_TRUE(file.Truncate());
    EXPECT_EQ(file.Size(), 30);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(folder.Native("s.bin")), data.substr(0, 30));
}

// TrimReserved cuts a reserved tail behind the data, and cuts nothing when nothing was
// reserved (the data written stays whole even with the pointer moved back).
TEST_F(FileHandleTest, TrimReservedCutsOnlyAReservedTail) {
    const std::string data = Pattern(64);
    for (const bool reserve : {true, false}) {
        FileHandle file;
        ASSERT_TRUE(file.Create(folder.Name("t.bin")));
        if (reserve) file.ReserveSize(5000);
        file.Write(data.data(), data.size());
        if (!reserve) {
            ASSERT_TRUE(file.Seek(10, kSeekBegin));
        }
        EXPECT_TRUE(file.TrimReserved()) << reserve;
        EXPECT_EQ(file.Size(), 64) << reserve;
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadBytes(folder.Native("t.bin")), data) << reserve;
    }
}

// Counts the seeks that reach the system.
struct CountingSeeks {
    static inline int calls = 0;
    static bool Seek(intptr_t handle, int64_t offset, int origin, int64_t* position) {
        calls++;
        return NativeFileSystemCalls().seek(handle, offset, origin, position);
    }
};

// Where the pointer is known from a seek, read or write, asking for it or moving it to
// where it already is takes no system call, and what is read afterwards is still right.
// After an open, a create or a failed read the system is asked again.
TEST_F(FileHandleTest, KnownPositionSavesSeeksAndStaysTrue) {
    const std::string data = Pattern(300);
    WriteBytes(folder.Native("p.bin"), data);
    FaultyCallsScope faulty;
    FileSystemCalls calls = CurrentFileSystemCalls();
    calls.seek = CountingSeeks::Seek;
    const FileSystemCalls* previous = SetFileSystemCallsForTest(&calls);
    CountingSeeks::calls = 0;
    auto readAt = [&](FileHandle& file, size_t size) {
        std::string bytes(size, '\0');
        EXPECT_EQ(file.Read(bytes.data(), size), static_cast<int32_t>(size));
        return bytes;
    };

    FileHandle file;
    ASSERT_TRUE(file.Open(folder.Name("p.bin")));
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(CountingSeeks::calls, 1);  // not known after the open
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(readAt(file, 10), data.substr(0, 10));
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_TRUE(file.Seek(10, kSeekBegin));
    EXPECT_EQ(CountingSeeks::calls, 1);
    EXPECT_TRUE(file.Seek(50, kSeekBegin));
    EXPECT_EQ(CountingSeeks::calls, 2);
    EXPECT_EQ(readAt(file, 5), data.substr(50, 5));
    EXPECT_TRUE(file.Seek(-5, kSeekCurrent));  // made absolute from the known 55
    EXPECT_EQ(CountingSeeks::calls, 3);
    EXPECT_EQ(readAt(file, 5), data.substr(50, 5));
    EXPECT_EQ(file.Size(), 300);  // to the end and back
    EXPECT_EQ(readAt(file, 5), data.substr(55, 5));

    // A failed read leaves the place unknown: the next Tell asks.
    FaultyCalls::failReadsAbove = 100;
    file.reportErrors = false;
    char big[200];
    EXPECT_EQ(file.Read(big, sizeof big), -1);
    FaultyCalls::failReadsAbove = 0;
    const int before = CountingSeeks::calls;
    EXPECT_EQ(file.Tell(), 60);
    EXPECT_EQ(CountingSeeks::calls, before + 1);
    ASSERT_TRUE(file.Close());

    // Writes move the known place too.
    FileHandle out;
    ASSERT_TRUE(out.Create(folder.Name("w.bin")));
    out.Write(data.data(), 20);
    EXPECT_EQ(out.Tell(), 20);
    const int afterFirstTell = CountingSeeks::calls;
    out.Write(data.data() + 20, 5);
    EXPECT_EQ(out.Tell(), 25);
    EXPECT_TRUE(out.Seek(25, kSeekBegin));
    EXPECT_EQ(CountingSeeks::calls, afterFirstTell);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadBytes(folder.Native("w.bin")), data.substr(0, 25));
    SetFileSystemCallsForTest(previous);
}

// CreateNew makes a file only where nothing stands: an existing file keeps its bytes,
// and a folder, a missing folder part or (on POSIX) a link of any kind, under the name
// or on the way to it, make it fail.
TEST_F(FileHandleTest, CreateNewOnlyWhereTheNameIsFree) {
    WriteBytes(folder.Native("taken.txt"), "keep");
    std::filesystem::create_directory(folder.Native("dir"));
    struct Case {
        std::string leaf;
        bool created;
    };
    std::vector<Case> cases = {
        {"free.txt", true}, {"taken.txt", false}, {"dir", false}, {"missing\\x.txt", false},
        {"dir\\inside.txt", true},
    };
#ifndef _WIN32
    std::filesystem::create_symlink("nowhere", folder.Native("dangling"));
    std::filesystem::create_symlink("taken.txt", folder.Native("tofile"));
    std::filesystem::create_directory_symlink("dir", folder.Native("todir"));
    cases.push_back({"dangling", false});
    cases.push_back({"tofile", false});
    cases.push_back({"todir\\through.txt", false});
#endif
    for (const Case& c : cases) {
        FileHandle file;
        EXPECT_EQ(file.CreateNew(folder.Name(c.leaf)), c.created) << c.leaf;
        EXPECT_EQ(file.IsOpen(), c.created) << c.leaf;
        if (!c.created) continue;
        EXPECT_TRUE(file.IsCreated());
        file.Write("new", 3);
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadBytes(folder.Native("free.txt")), "new");
    EXPECT_EQ(ReadBytes(folder.Native("dir") / "inside.txt"), "new");
    EXPECT_EQ(ReadBytes(folder.Native("taken.txt")), "keep");
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(folder.Native("dir") / "through.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.Native("nowhere")));
#endif
}

#ifndef _WIN32
// The mode given to an open file is the one WriteUnixMode gives by name: permission
// bits less the umask (not for the superuser), special bits dropped even when the
// permission bits already match.
TEST_F(FileHandleTest, UnixModeOfAnOpenFile) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const mode_t applied = ::geteuid() == 0 ? 0 : mask;
    struct Case {
        mode_t before;
        uint32_t asked;
    };
    const Case cases[] = {{0644, 0644}, {04755, 0755}, {02750, 0750}, {0600, 0444}, {0644, 0600}, {0600, 0777}};
    for (const Case& c : cases) {
        const std::string leaf = "m" + std::to_string(c.before) + "_" + std::to_string(c.asked);
        WriteBytes(folder.Native(leaf), "x");
        ASSERT_EQ(::chmod(folder.Native(leaf).c_str(), c.before), 0);
        FileHandle file;
        ASSERT_TRUE(file.Open(folder.Name(leaf), {}, true));
        EXPECT_TRUE(file.SetUnixMode(c.asked)) << leaf;
        ASSERT_TRUE(file.Close());
        struct stat st{};
        ASSERT_EQ(::stat(folder.Native(leaf).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, (c.asked & 0777) & ~applied) << leaf;
    }
}
#endif

TEST_F(FileHandleTest, AttributesByName) {
    WriteBytes(folder.Native("a.txt"), "a");
    const std::string name = folder.Name("a.txt");
    struct Case {
        std::string name;
        bool exists;
        bool isFolder;
    };
    const Case cases[] = {
        {name, true, false},
        {folder.Name(), true, true},
        {folder.Name("nothing"), false, false},
    };
    for (const Case& c : cases) {
        const uint32_t attributes = ReadAttributes(c.name);
        EXPECT_EQ(PathExists(c.name), c.exists) << c.name;
        EXPECT_EQ(attributes != kInvalidAttributes, c.exists) << c.name;
        EXPECT_EQ(AttrIsFolder(attributes), c.isFolder) << c.name;
    }
    EXPECT_FALSE(AttrIsFolder(kInvalidAttributes));

    EXPECT_EQ(ReadAttributes(name) & kAttrReadOnly, 0u);
    ASSERT_TRUE(WriteAttributes(name, {}, kAttrReadOnly));
    EXPECT_NE(ReadAttributes(name) & kAttrReadOnly, 0u);
    FileHandle file;
    ASSERT_TRUE(file.Open(name));
    EXPECT_TRUE(file.SetAttributes(kAttrReadOnly));
    file.Close();
    ASSERT_TRUE(ResetAttributes(name));
    EXPECT_EQ(ReadAttributes(name) & kAttrReadOnly, 0u);
    EXPECT_FALSE(WriteAttributes(folder.Name("nothing"), {}, 0));

    EXPECT_TRUE(RemoveFile(name));
    EXPECT_FALSE(PathExists(name));
    EXPECT_FALSE(RemoveFile(name));
    EXPECT_FALSE(RemoveFile(folder.Name()));  // folders are not removed this way
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST_F(FileHandleTest, ReportedFailuresEndTheRun) {
    WriteBytes(folder.Native("e.bin"), Pattern(100));
    const std::string name = folder.Name("e.bin");
    // A read error ends the run with 2 after naming the file; the half-written output
    // created before is deleted on the way out.
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            FileHandle out;
            out.Create(folder.Name("out.bin"));
            FileHandle in;
            in.Open(name);
            FaultyCallsScope calls;
            FaultyCalls::failReadsAbove = 1;
            uint8_t buffer[10];
            in.Read(buffer, sizeof(buffer));
            std::fprintf(stderr, "not ended\n");
        },
        ::testing::ExitedWithCode(2), "\\[shown\\] Read error in the file .*e\\.bin");
    EXPECT_FALSE(PathExists(folder.Name("out.bin")));
    // A write answered with Cancel ends the run with 5.
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            frontEnd.retryAnswers = {false};
            FileHandle out;
            out.Create(folder.Name("w.bin"));
            FaultyCallsScope calls;
            FaultyCalls::halfWriteFailures = 1;
            out.Write("abcdef", 6);
        },
        ::testing::ExitedWithCode(5), "\\[shown\\] Cannot write .*w\\.bin");
    EXPECT_FALSE(PathExists(folder.Name("w.bin")));
    // A failed Tell ends the run with 2 (the message has no text).
    EXPECT_EXIT(
        {
            FileHandle device;
            device.Open(name);
            FileSystemCalls calls = NativeFileSystemCalls();
            calls.seek = [](intptr_t, int64_t, int, int64_t*) { return false; };
            SetFileSystemCallsForTest(&calls);
            device.Tell();
            std::fprintf(stderr, "not ended\n");
        },
        ::testing::ExitedWithCode(2), "");
}
#endif

}  // namespace
}  // namespace kez
