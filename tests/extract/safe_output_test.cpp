// What extraction guarantees about the user's files: an existing file is only ever
// replaced by a complete, checked one; nothing outside the destination is created,
// changed or removed, whatever links or races meet the run; folders that were there keep
// what they had.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "platform/dest_folder.h"
#include "platform/file_handle_calls.h"
#include "platform/process.h"
#include "platform/process_actions.h"
#include "support/extract_fixture.h"

namespace kez::extract_test {
namespace {

#ifndef _WIN32
FileInput UnixFile(std::string name, std::string_view data, uint32_t mode) {
    FileInput in = StoredFile(std::move(name), Bytes(data));
    in.hostOS = kHostUnix;
    in.attributes = mode;
    return in;
}

FileInput UnixFolder(std::string name, uint32_t mode) {
    FileInput in = UnixFile(std::move(name), "", 040000 | mode);
    in.isDirectory = true;
    in.dictionaryBits = 7;
    return in;
}
#endif

// The names in a folder (sorted), passing-name files of the extraction included.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Write calls that fail, or end the process by a signal, once `budget` bytes went out.
struct FailingWrites {
    static inline FileSystemCalls calls{};
    static inline int64_t budget = 0;
    static inline int signal = 0;  // 0: fail with an I/O error
    static bool Write(intptr_t handle, const void* data, uint32_t size, uint32_t* done) {
        if (budget < size) {
#ifndef _WIN32
            // A request to terminate or a hang-up arrives while the write goes on: the
            // write itself succeeds, the run is to stop at once.
            if (signal == SIGTERM || signal == SIGHUP) {
                ::raise(signal);
                signal = 0;
                budget = INT64_MAX;
                return NativeFileSystemCalls().write(handle, data, size, done);
            }
            // A second interrupt is what ends the process; the first only asks to cancel.
            if (signal == SIGINT) ::raise(SIGINT);
            if (signal != 0) ::raise(signal);
#endif
            *done = 0;
            SetLastSystemError(5);  // EIO / ERROR_ACCESS_DENIED: any failure will do
            return false;
        }
        budget -= size;
        return NativeFileSystemCalls().write(handle, data, size, done);
    }
    explicit FailingWrites(int64_t bytes, int sig = 0) {
        calls = NativeFileSystemCalls();
        calls.write = &FailingWrites::Write;
        budget = bytes;
        signal = sig;
        SetFileSystemCallsForTest(&calls);
    }
    ~FailingWrites() { SetFileSystemCallsForTest(nullptr); }
};

// (old file, failure kind) -> the old file intact, no passing name left behind.
TEST_F(ExtractTest, AFailedReplacementLeavesTheOldFileIntact) {
    const std::string big(300000, 'n');
    enum class Fault { kCrc, kWrongPassword, kCutShort, kWriteFails, kSignal };
    struct Case {
        const char* label;
        Fault fault;
        int exitCode;  // of the run (or -signal for a process ended by one)
        int signal = 0;  // raised during a write (kSignal)
    };
    const Case cases[] = {
        {"bad CRC", Fault::kCrc, kExitCrc},
        {"wrong password", Fault::kWrongPassword, kExitCrc},
        {"archive cut short", Fault::kCutShort, -1},
        {"write fails", Fault::kWriteFails, kExitWrite},
#ifndef _WIN32
        {"SIGUSR1 while writing", Fault::kSignal, -SIGUSR1, SIGUSR1},
        {"second SIGINT while writing", Fault::kSignal, -SIGINT, SIGINT},
        {"SIGTERM while writing", Fault::kSignal, kExitUserBreak, SIGTERM},
        {"SIGHUP while writing", Fault::kSignal, kExitUserBreak, SIGHUP},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveOptions archiveOptions;
        archiveOptions.password = "pw";
        ArchiveWriter writer(archiveOptions);
        FileInput entry = StoredFile("docs\\data.txt", Bytes(big));
        if (c.fault == Fault::kCrc) entry.fileCrc ^= 1;
        entry.encrypt = c.fault == Fault::kWrongPassword;
        ASSERT_TRUE(writer.AddFile(entry));
        Save(writer, "fault.kez");
        if (c.fault == Fault::kCutShort) fs::resize_file(ArchivePath("fault.kez"), 200000);

        fs::remove_all(Out());
        fs::create_directories(Out("docs"));
        WriteFile(Out("docs\\data.txt"), Bytes("old content"));
        // A hard link outside: the data must not arrive there either.
        fs::create_hard_link(Out("docs\\data.txt"), root_ / "hard-link");
        Errors().Reset();
        ui.replaceAnswers = {ReplaceAnswer::kYes};
        ui.passwords = {"wrong"};

        if (c.fault == Fault::kWriteFails || c.fault == Fault::kSignal) {
            // The run (or the process) ends midway: watched from outside.
            auto run = [&] {
#ifndef _WIN32
                CatchInterrupt();
#endif
                FailingWrites failing(100000, c.signal);
                Extract("fault.kez");
                std::exit(Errors().exitCode());
            };
            if (c.exitCode < 0) {
#ifndef _WIN32
                EXPECT_EXIT(run(), ::testing::KilledBySignal(-c.exitCode), "");
#endif
            } else {
                EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.exitCode), "");
            }
        } else {
            Extract("fault.kez");
            if (c.exitCode > 0) {
                EXPECT_EQ(Errors().exitCode(), c.exitCode);
            } else {
                EXPECT_NE(Errors().exitCode(), 0);
            }
        }
        EXPECT_EQ(ReadFile(Out("docs\\data.txt")), "old content");
        EXPECT_EQ(ReadFile(root_ / "hard-link"), "old content");
        EXPECT_EQ(Listing(Out("docs")), std::vector<std::string>{"data.txt"});
        fs::remove(root_ / "hard-link");
    }
}

// A replacement that succeeds takes the name away from what stood there: a hard link to
// the old file keeps the old data, and the new file belongs to whoever ran the module.
TEST_F(ExtractTest, AReplacementIsANewFileUnderTheName) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("data.txt", Bytes("new"))));
    Save(writer, "replace.kez");
    WriteFile(Out("data.txt"), Bytes("old"));
    fs::create_hard_link(Out("data.txt"), root_ / "hard-link");
    ui.replaceAnswers = {ReplaceAnswer::kYes};
    Extract("replace.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("data.txt")), "new");
    EXPECT_EQ(ReadFile(root_ / "hard-link"), "old");
    EXPECT_EQ(fs::hard_link_count(Out("data.txt")), 1u);
    EXPECT_EQ(Listing(Out()), std::vector<std::string>{"data.txt"});
}

#ifndef _WIN32
int64_t MtimeOf(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// (planted link or swapped folder at each step) -> nothing outside changes.
TEST_F(ExtractTest, NothingOutsideChangesWhateverLinksMeetTheRun) {
    const fs::path outside = root_ / "outside";
    enum class Step { kOpenAtQuestion, kRenameOverLinkedFolder, kFolderModeAndTime, kNewFolderInLink };
    struct Case {
        const char* label;
        Step step;
    };
    const Case cases[] = {
        // The folder of a file is swapped for a link while the replace question is open.
        {"swap at the question", Step::kOpenAtQuestion},
        // A folder on the way is a planted link from the start.
        {"planted link on the way", Step::kRenameOverLinkedFolder},
        // A folder the archive made is swapped for a link before its mode and time are set.
        {"swap before folder mode and time", Step::kFolderModeAndTime},
        // A folder entry below a planted link.
        {"folder below a planted link", Step::kNewFolderInLink},
    };
    // Both ways of reaching a folder: the kernel's beneath-only lookup, and the walk one
    // part at a time that older kernels get.
    for (const bool walk : {false, true}) {
        UseFolderWalkForTest(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (walk ? ", part by part" : ", one lookup"));
            fs::remove_all(Out());
            fs::remove_all(outside);
            fs::create_directories(Out());
            fs::create_directories(outside);
            WriteFile(outside / "data.txt", Bytes("outside data"));
            fs::permissions(outside, fs::perms(0755), fs::perm_options::replace);
            const int64_t outsideTime = MtimeOf(outside);
            ui.replaceAsks.clear();
            ui.errors.clear();
            Errors().Reset();

            ArchiveWriter writer;
            switch (c.step) {
                case Step::kOpenAtQuestion:
                    ASSERT_TRUE(writer.AddFile(StoredFile("sub\\data.txt", Bytes("archive data"))));
                    fs::create_directories(Out("sub"));
                    WriteFile(Out("sub\\data.txt"), Bytes("old"));
                    ui.whileAsking = [&](std::string_view) {
                        fs::rename(Out("sub"), Out("sub-moved"));
                        fs::create_directory_symlink(outside, Out("sub"));
                    };
                    ui.replaceAnswers = {ReplaceAnswer::kYes};
                    break;
                case Step::kRenameOverLinkedFolder:
                    fs::create_directory_symlink(outside, Out("sub"));
                    ASSERT_TRUE(writer.AddFile(StoredFile("sub\\data.txt", Bytes("archive data"))));
                    ASSERT_TRUE(writer.AddFile(StoredFile("sub\\new.txt", Bytes("archive data"))));
                    break;
                case Step::kFolderModeAndTime:
                    ASSERT_TRUE(writer.AddFile(UnixFolder("sub", 0777)));
                    ASSERT_TRUE(writer.AddFile(StoredFile("later.txt", Bytes("archive data"))));
                    WriteFile(Out("later.txt"), Bytes("old"));
                    ui.whileAsking = [&](std::string_view) {
                        fs::rename(Out("sub"), Out("sub-moved"));
                        fs::create_directory_symlink(outside, Out("sub"));
                    };
                    ui.replaceAnswers = {ReplaceAnswer::kYes};
                    break;
                case Step::kNewFolderInLink:
                    fs::create_directory_symlink(outside, Out("sub"));
                    ASSERT_TRUE(writer.AddFile(UnixFolder("sub\\made", 0777)));
                    break;
            }
            Save(writer, "race.kez");
            Extract("race.kez");
            ui.whileAsking = nullptr;

            EXPECT_EQ(Listing(outside), std::vector<std::string>{"data.txt"});
            EXPECT_EQ(ReadFile(outside / "data.txt"), "outside data");
            EXPECT_EQ(ModeOf(outside), 0755u);
            EXPECT_EQ(MtimeOf(outside), outsideTime);
            if (c.step != Step::kFolderModeAndTime) {
                EXPECT_EQ(Errors().exitCode(), kExitCreate);
                EXPECT_TRUE(ui.ErrorContains("a folder on its way is a symbolic link"));
            }
            if (c.step == Step::kOpenAtQuestion) {
                EXPECT_EQ(ReadFile(Out("sub-moved/data.txt")), "old");
            }
        }
    }
    UseFolderWalkForTest(false);
}

// (existing folder, archive mode) -> mode unchanged; a folder the run makes takes the
// archive's mode, its sticky bit included.
TEST_F(ExtractTest, ExistingFoldersKeepTheirMode) {
    struct Case {
        const char* name;
        int existingMode;  // -1: the run makes it
        uint32_t archiveMode;
        mode_t expected;
    };
    const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return ::geteuid() == 0 ? mode_t{0} : m;
    }();
    const Case cases[] = {
        {"kept-0755", 0755, 0777, 0755},
        {"kept-0700", 0700, 0755, 0700},
        {"kept-1777", 01777, 0777, 01777},
        {"made-0750", -1, 0750, static_cast<mode_t>(0750 & ~mask)},
        {"made-sticky", -1, 01777, static_cast<mode_t>(01777 & ~mask)},
        {"made-setid", -1, 06755, static_cast<mode_t>(0755 & ~mask)},
    };
    ArchiveWriter writer;
    for (const Case& c : cases) {
        if (c.existingMode >= 0) {
            fs::create_directories(Out(c.name));
            ASSERT_EQ(::chmod(Out(c.name).c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        ASSERT_TRUE(writer.AddFile(UnixFolder(c.name, c.archiveMode)));
        ASSERT_TRUE(writer.AddFile(UnixFile(std::string(c.name) + "\\f", "f", 0100644)));
    }
    Save(writer, "folders.kez");
    const int64_t keptTime = MtimeOf(Out("kept-0755"));
    Extract("folders.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(ModeOf(Out(c.name)), c.expected) << c.name << std::oct << " " << ModeOf(Out(c.name));
        EXPECT_EQ(ReadFile(Out(c.name) / "f"), "f") << c.name;
    }
    // Its time is the one the new file gave it, not the archive's (1980).
    EXPECT_GE(MtimeOf(Out("kept-0755")), keptTime);
}

// SIGPIPE and SIGXFSZ do not end the process: the failing call returns and the normal
// clean-up runs.
TEST_F(ExtractTest, PipeAndFileSizeSignalsAreIgnored) {
    EXPECT_EXIT(
        {
            CatchInterrupt();
            ::raise(SIGPIPE);
            ::raise(SIGXFSZ);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}
#else
// Windows: a reparse point on the way (junction, symbolic link, mount point) is
// refused. Wine cannot make junctions, so the folder walk is handed a part that reports
// itself as one.
struct ReparseAt {
    static inline FileSystemCalls calls{};
    static intptr_t OpenFolder(intptr_t parent, std::u16string_view part, bool create, bool* made,
                               bool* reparse) {
        if (part == u"junction") {
            *made = false;
            *reparse = true;
            return FileHandle::kInvalidHandle;
        }
        return NativeFileSystemCalls().openFolder(parent, part, create, made, reparse);
    }
    ReparseAt() {
        calls = NativeFileSystemCalls();
        calls.openFolder = &ReparseAt::OpenFolder;
        SetFileSystemCallsForTest(&calls);
    }
    ~ReparseAt() { SetFileSystemCallsForTest(nullptr); }
};

TEST_F(ExtractTest, AReparsePointOnTheWayIsRefused) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("junction\\data.txt", Bytes("archive data"))));
    ASSERT_TRUE(writer.AddFolder("junction\\made"));
    ASSERT_TRUE(writer.AddFile(StoredFile("plain\\data.txt", Bytes("archive data"))));
    Save(writer, "junction.kez");
    {
        ReparseAt fake;
        Extract("junction.kez");
    }
    EXPECT_EQ(Errors().exitCode(), kExitCreate);
    EXPECT_TRUE(ui.ErrorContains("junction\\data.txt: a folder on its way is a symbolic link"));
    EXPECT_TRUE(ui.ErrorContains("junction\\made: a folder on its way is a symbolic link"));
    EXPECT_FALSE(fs::exists(Out("junction")));
    EXPECT_EQ(ReadFile(Out("plain\\data.txt")), "archive data");
}

// Removing a whole folder (a TempMode folder, a Delete= match): everything below goes,
// read-only and hidden files and nested folders included, and nothing beside it.
TEST_F(ExtractTest, AFolderTreeIsRemovedWholeAndAlone) {
    for (const bool fromHandle : {true, false}) {
        SCOPED_TRACE(fromHandle ? "from the folder's handle" : "by its full name");
        fs::remove_all(Out());
        fs::create_directories(Out("gone\\a\\b\\c"));
        WriteFile(Out("gone\\top.txt"), Bytes("x"));
        WriteFile(Out("gone\\a\\b\\c\\deep.txt"), Bytes("x"));
        WriteFile(Out("gone\\a\\readonly.txt"), Bytes("x"));
        WriteFile(Out("gone\\a\\hidden.txt"), Bytes("x"));
        ASSERT_TRUE(WriteAttributes(Out("gone\\a\\readonly.txt").string(), {}, kAttrReadOnly));
        ASSERT_TRUE(WriteAttributes(Out("gone\\a\\hidden.txt").string(), {}, kAttrHidden));
        WriteFile(Out("gone-not.txt"), Bytes("beside"));
        fs::create_directories(Out("kept"));
        WriteFile(Out("kept\\f.txt"), Bytes("beside"));
        if (fromHandle) {
            FolderHandle folder;
            ASSERT_TRUE(folder.OpenDestination(Out().string()));
            EXPECT_TRUE(folder.RemoveTree("gone"));
            EXPECT_FALSE(folder.RemoveTree("gone-not.txt"));
        } else {
            EXPECT_TRUE(RemoveFolderTree(Out("gone").string().c_str()));
        }
        EXPECT_FALSE(fs::exists(Out("gone")));
        EXPECT_EQ(ReadFile(Out("gone-not.txt")), "beside");
        EXPECT_EQ(ReadFile(Out("kept\\f.txt")), "beside");
    }
}
#endif

}  // namespace
}  // namespace kez::extract_test
