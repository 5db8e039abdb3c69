// The extraction command: walks the archives, hands each block to its handler and turns
// file blocks into files and folders below the current folder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/data_pipe.h"
#include "platform/dest_folder.h"
#include "platform/file_handle.h"
#include "platform/time_record.h"
#include "platform/wildcard.h"
#include "unpack/decompressor.h"

namespace kez {

inline constexpr size_t kPasswordSize = 128;

// One entry as the list mode hands it on. The name is the one extraction would write,
// its parts separated by "\" as everywhere in the core.
struct EntryListing {
    std::string_view name;
    int64_t size = 0;        // unpacked
    int64_t packedSize = 0;  // packed bytes in the volume where the entry starts
    TimeRecord mtime{};
    uint32_t attributes = 0;  // as stored: a Unix mode for host code 3, DOS bits otherwise
    uint8_t hostOS = 0;
    uint32_t crc = 0;
    bool isFolder = false;
    bool isLink = false;  // a Unix symbolic link: its data is the target
    bool encrypted = false;
};

// Receives the entries of a listing, in archive order.
class EntryLister {
public:
    virtual ~EntryLister() = default;
    virtual void ListEntry(const EntryListing& entry) = 0;
};

// The option set of one extraction command.
struct ExtractOptions {
    ExtractOptions() = default;
    ~ExtractOptions();
    ExtractOptions(const ExtractOptions&) = delete;
    ExtractOptions& operator=(const ExtractOptions&) = delete;

    char command = 'X';  // extract with full paths
    StrList fileMasks;
    StrList excludeMasks;
    StrList includeOnlyMasks;
    StrList archiveNames;
    bool restoreSecurity = true;
    // Filled when the archive reader asks for the password of encrypted headers; wiped
    // when the options are destroyed.
    char password[kPasswordSize] = {};
    char destPath[kFileNameBufferSize] = {};
    char16_t destPathWide[kFileNameBufferSize] = {};
    uint32_t overwriteMode = 0;  // 0: ask
    bool setModificationTime = true;
    bool setCreationTime = false;
    bool setAccessTime = false;
    bool keepBroken = false;
    // Make symbolic links whose target is absolute or climbs out of the destination (as
    // links, their target unchanged; nothing is ever written through a link). Off: such
    // links are refused with a warning.
    bool createOutsideLinks = true;
    // Decode and check every entry as extraction would (passwords asked, CRC and password
    // failures reported and recorded), but create and write nothing.
    bool testOnly = false;
    // Hand every entry to `lister` without reading any data; nothing is asked, decoded or
    // written (the password of encrypted headers excepted: without it nothing is seen).
    bool listOnly = false;
    EntryLister* lister = nullptr;
};

// Fills `options` as the front end's Install does: command "X", mask "*", the archive
// `archiveName`, everything else at its default.
void DefaultExtractOptions(ExtractOptions& options, const char* archiveName);

// Applies a security or stream sub-block to the entry just written (where the platform
// keeps them), reading encrypted ones with `password`, the run's password. The walk goes
// on behind the sub-block either way.
void ApplySubBlock(const ExtractOptions& options, ArchiveReader& archive, const char* destName,
                   const char16_t* destNameWide, std::string_view password);

class Extractor {
public:
    // Creates the pipe and the decompressor (whose window is attached once, so decoder
    // state carries over between the entries of a solid archive).
    explicit Extractor(ExtractOptions& options);
    // Wipes the password.
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Processes every archive of the options; records code 1 when nothing was extracted.
    void Run();
    // Opens one archive and walks its blocks.
    void ExtractArchive(const char* name);
    // Handles the block ReadBlock just read (`headerBytes` its result, 0 when none could
    // be read). False ends the walk of this archive.
    bool ProcessBlock(ArchiveReader& archive, size_t headerBytes);
    // Extracts the file block just read. False ends the walk of this archive.
    bool ExtractEntry(ArchiveReader& archive);

    uint32_t extractedCount = 0;
    // Symbolic links made whose target lies outside the destination.
    uint32_t outsideLinkCount = 0;
    bool passwordCancelled = false;

private:
    // What the steps of ExtractEntry found out about the entry at hand.
    struct EntryPlan {
        // One is made per entry: of the name buffers after the first only the first
        // unit is cleared, each is written as a whole zero-terminated name before use.
        EntryPlan() {
            pathWide[0] = 0;
            destName[0] = 0;
            destNameWide[0] = 0;
        }
        char path[kFileNameBufferSize] = {};  // the entry's name, made safe (ANSI)
        char16_t pathWide[kFileNameBufferSize];
        char destName[kFileNameBufferSize];  // where it goes
        char16_t destNameWide[kFileNameBufferSize];
        bool stored = false;      // method "store": copied, not decoded
        bool decodeOnly = false;  // decoded for the solid stream's sake, not checked
        bool noOutput = false;    // nothing is written
        bool extract = false;     // the data is read (decoded or copied)
        bool outsideDestination = false;  // the name resolves to the destination or above
        bool replace = false;             // the output takes the place of what stands there
    };
    // A destination name split into its folder and last part, both relative to the
    // destination (views into the plan's names).
    struct RelativeName {
        std::string_view folder, leaf;
        std::u16string_view wideFolder, wideLeaf;
    };
    enum class EntryChoice {
        kPassOver,  // nothing to do, the walk is already placed for the next block
        kSkip,      // not wanted: only step over its data
        kHandle,    // extract it, or decode it for the solid stream
    };

    // Names, masks and the kind of entry: whether and how it is handled.
    EntryChoice ChooseEntry(ArchiveReader& archive, EntryPlan& plan);
    // True when `name` passes the file, exclude and include-only masks.
    bool MatchesOptions(const char* name);
    // Asks for the password of an encrypted entry once; false when the user cancelled.
    bool ObtainPassword(const FileEntry& entry, const char* path);
    // The destination names below the options' destination folder.
    void BuildDestination(const FileEntry& entry, EntryPlan& plan) const;
    // Creates the output file, resolving name conflicts; clears plan.extract on failure.
    void OpenOutput(const FileEntry& entry, EntryPlan& plan, FileHandle& outFile);
    // Notes where the entry about to be decoded begins, while the password is not yet
    // known to be right, so that its data can be read again with another one.
    void NoteEntryStart(ArchiveReader& archive);
    // After an encrypted entry was decoded while the password was not yet confirmed:
    // true when its data passed its check (the password is then confirmed) or was cut
    // short for another reason; otherwise asks for another password (a few times) and
    // reads the entry again. False ends the walk: the user cancelled at the question, or
    // the password stayed wrong ("Wrong password for %s", code 3). Either way the entry
    // no longer counts as extracted.
    bool SettlePassword(ArchiveReader& archive, EntryPlan& plan, FileHandle& outFile);
    // Puts the archive back on the entry's block, in the volume where it begins, empties
    // the output and decodes the entry's data into it again. False when the block cannot
    // be reached again.
    bool ReadEntryAgain(ArchiveReader& archive, EntryPlan& plan, FileHandle& outFile);
    // Readies the pipe for the entry's data: decryption, packed size, and the file it
    // goes to (none: the caller sets another target or only decodes).
    void StartPipe(ArchiveReader& archive, const FileEntry& entry, FileHandle* out, bool skipWrite,
                   bool skipCrc);
    // Runs the entry's data through the pipe into `outFile`.
    void DecodeInto(ArchiveReader& archive, const EntryPlan& plan, FileHandle& outFile);
    // Checks the CRC and keeps the file with its time and attributes, or leaves it open
    // for the caller to delete.
    void CommitOutput(const FileEntry& entry, const EntryPlan& plan, FileHandle& outFile);
    // Makes a Unix link entry a symbolic link (its data is the target): never when the
    // target is absolute or leads outside the destination, nor through another link.
    // Leaves the archive at the next block.
    void ExtractLink(ArchiveReader& archive, EntryPlan& plan);
    // When nothing was created yet and the destination takes nothing at all, says so
    // once and ends the run (code 9); otherwise puts `systemError` back as the last
    // error for the report that follows.
    void StopIfNothingCanBeCreated(uint32_t systemError);
    // Gives the folders made or met in this archive their modes and times, deepest
    // first, now that nothing more is written into them.
    void FinishFolders();
    // Opens the destination folder once per archive; false (reported) when it cannot be.
    bool OpenRoot();
    // Splits a destination name below the destination; false when it does not lie there.
    bool SplitRelative(const char* destName, const char16_t* destNameWide, RelativeName& out) const;
    // Opens (making missing folders) the folder that holds `name` into `folder`, from the
    // destination's handle; reports a failure (code 9) and returns false.
    bool OpenHoldingFolder(const RelativeName& name, const char* shownName, FolderHandle& folder);
    // Whether something stands under a destination name (for the replace question).
    static bool NameTaken(void* self, const char* name, const char16_t* wideName);
    // Hands the entry to the options' lister (list mode).
    void ListEntry(const FileEntry& entry, const EntryPlan& plan);
    bool ExtractFolder(ArchiveReader& archive, const char* destName, const char16_t* destNameWide,
                       bool extract, bool decodeOnly);

    ExtractOptions& options_;
    DataPipe pipe_;
    std::unique_ptr<Decompressor> decompressor_;
    char password_[kPasswordSize] = {};
    // An encrypted entry passed its check with password_ (or the headers were
    // decrypted with it): later failures are damage, not a wrong password.
    bool passwordConfirmed_ = false;
    // Where the entry whose password is being tried begins: its volume and block, and
    // whether its decoding starts afresh there (not in the middle of a solid stream).
    char entryVolume_[kFileNameBufferSize] = {};
    char16_t entryVolumeWide_[kFileNameBufferSize] = {};
    int64_t entryBlockPos_ = 0;
    int64_t entryVolumeBase_ = 0;  // the reader's precedingVolumeBytes there
    bool entryRereadable_ = false;
    bool lastEntryWritten_ = false;
    bool createdAny_ = false;  // a file, folder or link was made in this run
    bool authenticitySeen_ = false;
    char lastDestName_[kFileNameBufferSize] = {};
    char16_t lastDestNameWide_[kFileNameBufferSize] = {};
    // A folder whose mode and time wait for the end of the archive: adding its contents
    // would change its time, and a mode without write permission would keep them out.
    struct FolderFixUp {
        std::string name;
        std::u16string wideName;
        TimeRecord mtime{};
        uint32_t unixMode = 0;
        uint32_t attributes = 0;
        bool hasMode = false;
    };
    FolderHandle root_;         // the destination, for this archive
    FolderHandle entryFolder_;  // the folder of the file being written
    // Its name relative to the destination (both forms, empty for the destination
    // itself), valid while entryFolderKnown_; after a question or a failed walk the next
    // file walks to its folder again.
    std::string entryFolderName_;
    std::u16string entryFolderWide_;
    bool entryFolderKnown_ = false;
    size_t destPrefix_ = 0;     // length of the destination's name in the 8-bit names
    size_t destPrefixWide_ = 0;  // and in the 16-bit ones
    std::vector<FolderFixUp> folders_;
};

// Whether a symbolic link at `linkPath` (relative to the destination, parts separated by
// "\") holding `target` leads to a place inside the destination. Absolute targets do
// not; ".." may only lead the target (after a name it would climb from wherever that
// name, perhaps a link itself, leads), and may not climb above the destination.
bool LinkTargetStaysInside(std::string_view target, std::u16string_view linkPath);

// The front end's extraction: resets the error state, extracts the archive in
// `archiveName` (the module's own file) into the current folder with the default
// options (`createOutsideLinks` as in ExtractOptions). Returns the number of files and
// folders it set out to create.
uint32_t StartExtraction(const char* archiveName, bool createOutsideLinks = true);
// The same walk in test mode (`testOnly`) or, when `lister` is given, in list mode;
// returns the number of entries tested or listed.
uint32_t StartExtraction(const char* archiveName, bool testOnly, EntryLister* lister);

}  // namespace kez
