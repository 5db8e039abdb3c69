#include "extract/extractor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/volume.h"
#include "crypt/key_derivation.h"
#include "extract/name_conflicts.h"
#include "extract/security_stream.h"
#include "platform/charset.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/security.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"

namespace kez {
namespace {

std::u16string_view WideView(const char16_t* wide) {
    return wide != nullptr ? std::u16string_view(wide) : std::u16string_view();
}

size_t WideLength(const char16_t* wide) {
    size_t n = 0;
    while (wide[n] != 0) n++;
    return n;
}

void ShowErrorText(TextId id, std::string_view arg) {
    char text[4096];
    FormatText(text, LoadText(id), {arg});
    CurrentFrontEnd().ShowError(text);
}

// Entries made on Unix carry their mode; this build can give it back.
bool RestoresUnixMode(const FileEntry& entry) { return entry.hostOS == kHostUnix && KeepsUnixMetadata(); }

size_t Depth(std::string_view name) {
    size_t depth = 0;
    for (char c : name) depth += IsSeparator(c) ? 1 : 0;
    return depth;
}

}  // namespace

bool LinkTargetStaysInside(std::string_view target, std::u16string_view linkPath) {
    if (target.empty() || target[0] == '/') return false;
    // How deep the link's own folder lies below the destination: the number of its
    // folder parts ("." parts add nothing; a ".." in the stored name is refused).
    int64_t depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= linkPath.size(); i++) {
        if (i < linkPath.size() && !IsSeparator(linkPath[i])) continue;
        const std::u16string_view part = linkPath.substr(start, i - start);
        start = i + 1;
        if (i == linkPath.size()) break;  // the link's own name
        if (part.empty() || part == u".") continue;
        if (part == u"..") return false;
        depth++;
    }
    bool named = false;
    start = 0;
    for (size_t i = 0; i <= target.size(); i++) {
        if (i < target.size() && target[i] != '/') continue;
        const std::string_view part = target.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (named || --depth < 0) return false;
        } else {
            named = true;
        }
    }
    return true;
}

ExtractOptions::~ExtractOptions() { SecureWipe(password, sizeof password); }

void DefaultExtractOptions(ExtractOptions& options, const char* archiveName) {
    options.command = 'X';
    options.fileMasks.Clear();
    options.fileMasks.AddString("*");
    options.archiveNames.Clear();
    options.archiveNames.AddString(archiveName);
}

void ApplySubBlock(const ExtractOptions& options, ArchiveReader& archive, const char* destName,
                   const char16_t* destNameWide, std::string_view password) {
    RestoreSubBlock(Security(), archive, {destName, destNameWide, password}, options.restoreSecurity);
}

Extractor::Extractor(ExtractOptions& options) : options_(options) {
    pipe_.Reset();
    decompressor_ = std::make_unique<Decompressor>(pipe_);
    decompressor_->AttachWindow();
}

Extractor::~Extractor() { SecureWipe(password_, sizeof password_); }

void Extractor::Run() {
    options_.archiveNames.Rewind();
    char name[kFileNameBufferSize];
    while (options_.archiveNames.NextStringCopy(name)) ExtractArchive(name);
    // A run the user stopped before anything was written ends as cancelled, not with the
    // warning that the archive held nothing to extract.
    if (CurrentRun().cancelled()) {
        Errors().Record(kExitUserBreak);
    } else if (extractedCount == 0) {
        Errors().Record(kExitWarning);
    }
}

void Extractor::ExtractArchive(const char* name) {
    ArchiveReader archive(std::span<char, kArchivePasswordSize>(options_.password));
    if (!archive.OpenOrReport(name)) {
        Errors().Record(kExitOpen);
        return;
    }
    if (!archive.LocateArchive(true)) {
        if (HasExtension(name, "kez")) Errors().Record(kExitWarning);
        return;
    }
    if (!archive.IsOpen()) return;
    CurrentRun().archiveWalked = true;

    pipe_.archiveSize = KnownArchiveSize(archive);
    // The password of encrypted headers has proved itself on every header.
    passwordConfirmed_ = options_.password[0] != 0;
    if (options_.password[0] != 0) {
        std::memcpy(password_, options_.password, sizeof password_);
        password_[kPasswordSize - 1] = 0;
    }
    pipe_.continuesInNextVolume = false;
    lastEntryWritten_ = false;
    authenticitySeen_ = false;

    folders_.clear();
    root_.Close();
    entryFolder_.Close();
    entryFolderKnown_ = false;
    destPrefix_ = std::strlen(options_.destPath);
    {
        char16_t prefix[kFileNameBufferSize] = {};
        if (options_.destPathWide[0] != 0) {
            std::memcpy(prefix, options_.destPathWide, sizeof prefix);
            prefix[kFileNameBufferSize - 1] = 0;
        } else {
            AnsiToWide(options_.destPath, prefix);
        }
        destPrefixWide_ = WideLength(prefix);
    }
    for (;;) {
        const size_t n = archive.ReadBlock();
        if (!ProcessBlock(archive, n)) break;
    }
    FinishFolders();
    entryFolder_.Close();
    entryFolderKnown_ = false;
    root_.Close();
    archive.Close();
}

bool Extractor::ProcessBlock(ArchiveReader& archive, size_t headerBytes) {
    if (headerBytes == 0) {
        if (!pipe_.continuesInNextVolume) return false;
        if (!NextVolume(archive, nullptr)) {
            Errors().Record(kExitWarning);
            return false;
        }
        authenticitySeen_ = false;
    }
    switch (archive.currentBlockType) {
        case kBlockFile:
            return ExtractEntry(archive);
        case kBlockOldAuthenticity:
        case kBlockAuthenticity:
            authenticitySeen_ = true;
            break;
        case kBlockSub:
            if (std::strcmp(archive.subBlock.name, "AV") == 0) authenticitySeen_ = true;
            if (lastEntryWritten_) {
                ApplySubBlock(options_, archive, lastDestName_,
                              lastDestNameWide_[0] != 0 ? lastDestNameWide_ : nullptr, password_);
            }
            break;
        case kBlockEnd:
            if ((archive.endBlock.prefix.flags & kEndNextVolume) == 0) return false;
            if (!NextVolume(archive, nullptr)) {
                Errors().Record(kExitWarning);
                return false;
            }
            authenticitySeen_ = false;
            archive.Seek(archive.currentBlockPos, kSeekBegin);
            return true;
        default:
            break;
    }
    archive.SeekToNextBlock();
    return true;
}

// The steps of one file block: choose whether and how to handle it, ask for what it
// needs (password), open its output, decode into it, then keep the output or throw it
// away. Each step leaves its findings in `plan` for the next.
bool Extractor::ExtractEntry(ArchiveReader& archive) {
    lastEntryWritten_ = false;
    if (authenticitySeen_) return false;

    EntryPlan plan;
    const EntryChoice choice = ChooseEntry(archive, plan);
    if (choice == EntryChoice::kPassOver) return true;

    if (options_.listOnly) {
        // No data is read: the walk steps over it. An entry continued from the previous
        // volume was listed there.
        const FileEntry& entry = archive.fileBlock;
        if (choice == EntryChoice::kHandle && !plan.decodeOnly &&
            (entry.flags & kFileSplitBefore) == 0) {
            ListEntry(entry, plan);
            extractedCount++;
        }
        Errors().KeepAlive();
        archive.SeekToNextBlock();
        return true;
    }

    FileHandle outFile;
    bool walkEnds = false;
    if (choice == EntryChoice::kHandle) {
        const FileEntry& entry = archive.fileBlock;
        if (!CurrentFrontEnd().NotifyEntry(plan.path, plan.decodeOnly)) return false;
        if (!ObtainPassword(entry, plan.path)) return false;
        BuildDestination(entry, plan);
        plan.extract = !plan.decodeOnly && (entry.flags & kFileSplitBefore) == 0;
        if (!plan.stored && !IsKnownUnpackVersion(entry.unpackVersion)) {
            ReportText(kTextUnknownMethod, plan.path);
            plan.extract = false;
            Errors().Record(kExitWarning);
        }
        if (entry.IsDirectory() && options_.testOnly) {
            if (plan.extract) extractedCount++;
            return true;  // a folder has no data to check
        }
        if (entry.IsUnixLink() && plan.extract && !options_.testOnly && KeepsUnixMetadata()) {
            ExtractLink(archive, plan);
            return !pipe_.stopRequested && archive.IsOpen();
        }
        if (entry.IsDirectory()) {
            return ExtractFolder(archive, plan.destName, plan.destNameWide, plan.extract,
                                 plan.decodeOnly);
        }
        if (options_.testOnly) {
            plan.noOutput = plan.extract;
        } else {
            OpenOutput(entry, plan, outFile);
        }
        // A solid stream has to be decoded through entries that are not written, so the
        // next entries find the decoder in the right state.
        if (!plan.extract && archive.isSolid) plan.decodeOnly = plan.noOutput = plan.extract = true;
        if (plan.extract) {
            NoteEntryStart(archive);
            DecodeInto(archive, plan, outFile);
            if (SettlePassword(archive, plan, outFile)) {
                CommitOutput(entry, plan, outFile);
            } else {
                walkEnds = true;
            }
        }
    }

    // Output that was not committed: a file this run created goes, one that only was
    // opened stays.
    if (outFile.IsOpen()) {
        if (outFile.IsCreated()) {
            outFile.CloseAndDelete();
        } else {
            outFile.Close();
        }
    }
    if (choice == EntryChoice::kHandle) CurrentFrontEnd().EntryDone();
    if (walkEnds || pipe_.stopRequested || !archive.IsOpen()) return false;
    if (!plan.extract) archive.SeekToNextBlock();
    return true;
}

Extractor::EntryChoice Extractor::ChooseEntry(ArchiveReader& archive, EntryPlan& plan) {
    FileEntry& entry = archive.fileBlock;

    // The entry's name in the ANSI code page, then made safe for use below the
    // destination.
    // Converted with room to spare: a result longer than a name may be was cut, and a cut
    // name could be another entry's.
    char converted8[kFileNameBufferSize * 4];
    OemToAnsi(entry.name, converted8);
    const bool cutInConversion = std::strlen(converted8) >= kFileNameBufferSize;
    OemToAnsi(entry.name, plan.path);
    std::memcpy(entry.name, plan.path, sizeof plan.path);
    entry.name[kFileNameBufferSize - 1] = 0;

    bool wanted = WideLength(entry.wideName) < kFileNameBufferSize && MatchesOptions(entry.name);

    bool nameCut = cutInConversion;
    if (entry.flags & kFileUnicodeName) {
        // The 16-bit name is the one created, so it is the one shown and asked about too
        // (with a replacement character where the code page has none).
        StripUnsafePrefixW(entry.wideName, plan.pathWide);
        char converted[kFileNameBufferSize];
        if (plan.pathWide[0] != 0 && WideToAnsi(plan.pathWide, converted)) {
            std::memcpy(plan.path, converted, sizeof plan.path);
        }
        // The whole 16-bit name is what the file system gets then.
        if (plan.pathWide[0] != 0) nameCut = false;
    }
    StripUnsafePrefix(plan.path, plan.path);

    if (entry.IsVolumeLabel()) return EntryChoice::kPassOver;
    if (entry.flags & kFileVersion) wanted = false;

    // Cut to the length a name keeps, the name would lead to another file than the
    // archive's (two such entries to the same one), so the entry is refused.
    if ((entry.nameTooLong || nameCut) && wanted) {
        ReportText(kTextCannotCreate, plan.path);
        Errors().Record(kExitCreate);
        wanted = false;
    }

    // A link's data is its target: written out it would become a file holding that
    // text. Where links are not made, the entry is passed over with a warning.
    if (entry.IsUnixLink() && wanted && !options_.testOnly && !options_.listOnly &&
        !KeepsUnixMetadata()) {
        ReportText(kTextSkipping, plan.path);
        Errors().Record(kExitWarning);
        wanted = false;
    }
    entry.NormaliseAttributesForHost();
    pipe_.continuesInNextVolume = (entry.flags & kFileSplitAfter) != 0;
    pipe_.stopRequested = false;
    archive.Seek(archive.nextBlockPos - entry.packSize, kSeekBegin);
    plan.stored = entry.method == kMethodStored;

    // What the name resolves to decides, not its spelling: "x\..", "x\.\.." or a 16-bit
    // ".." lead to the destination itself or above it even after the prefix is made safe.
    // A folder entry there would only hand that folder the entry's attributes and time,
    // so it is passed over without a word; a file entry is refused when its output would
    // be opened.
    plan.outsideDestination =
        PlaceOfName(plan.path) != NamePlace::kBelow ||
        ((entry.flags & kFileUnicodeName) != 0 && plan.pathWide[0] != 0 &&
         PlaceOfNameW(plan.pathWide) != NamePlace::kBelow);
    if (entry.IsDirectory() && plan.outsideDestination) {
        archive.SeekToNextBlock();
        return EntryChoice::kPassOver;
    }

    if (!wanted) {
        // In a solid archive an unwanted entry is still decoded, for the ones after it.
        plan.decodeOnly = archive.isSolid;
        if (!plan.decodeOnly) return EntryChoice::kSkip;
    }
    return EntryChoice::kHandle;
}

bool Extractor::MatchesOptions(const char* name) {
    bool matched = false;
    const char* mask = nullptr;
    options_.fileMasks.Rewind();
    while (!matched && options_.fileMasks.NextString(&mask)) {
        matched = MatchName(mask, name, kMatchSubfolders);
    }
    options_.excludeMasks.Rewind();
    while (matched && options_.excludeMasks.NextString(&mask)) {
        if (MatchName(mask, name, kMatchSubfolders)) matched = false;
    }
    if (matched && options_.includeOnlyMasks.Count() > 0) {
        bool included = false;
        options_.includeOnlyMasks.Rewind();
        while (!included && options_.includeOnlyMasks.NextString(&mask)) {
            included = MatchName(mask, name, kMatchSubfolders);
        }
        matched = included;
    }
    return matched;
}

bool Extractor::ObtainPassword(const FileEntry& entry, const char* path) {
    if ((entry.flags & kFileEncrypted) == 0 || password_[0] != 0) return true;
    std::span<char, kPasswordSize> buffer(password_);
    const bool given = CurrentFrontEnd().AskPassword(buffer, path);
    password_[kPasswordSize - 1] = 0;
    if (!given && CurrentRun().cancelled()) {
        // A cancel at the prompt is a cancel, not an error; nobody typed a wrong password
        // when nobody could be asked.
        if (CurrentRun().noOneToAsk) ShowErrorText(kTextPasswordNotAsked, path);
        passwordCancelled = true;
        return false;
    }
    // OK with an empty password: the entry goes on without one, fails its check and is
    // asked about again (SettlePassword).
    if (!given) password_[0] = 0;
    return true;
}

void Extractor::NoteEntryStart(ArchiveReader& archive) {
    const FileEntry& entry = archive.fileBlock;
    if (passwordConfirmed_ || (entry.flags & kFileEncrypted) == 0) return;
    std::memcpy(entryVolume_, archive.GetName(), sizeof entryVolume_);
    std::memcpy(entryVolumeWide_, archive.GetWideName(), sizeof entryVolumeWide_);
    entryBlockPos_ = archive.currentBlockPos;
    entryVolumeBase_ = archive.precedingVolumeBytes;
    // Inside a solid stream the decoder's state comes from the entries before; reading
    // the entry again would need all of them again.
    entryRereadable_ = (entry.flags & kFileSolid) == 0 || entry.method == kMethodStored;
}

bool Extractor::SettlePassword(ArchiveReader& archive, EntryPlan& plan, FileHandle& outFile) {
    // An empty file passes its check with any password: it tells nothing.
    if (passwordConfirmed_ || plan.decodeOnly || (archive.fileBlock.flags & kFileEncrypted) == 0 ||
        archive.fileBlock.unpSize == 0) {
        return true;
    }
    // As DecodeInto counted it.
    const bool counted = !plan.noOutput || options_.testOnly;
    constexpr int kPasswordAttempts = 3;
    for (int attempt = 1;; attempt++) {
        // Data cut short (a cancel, a volume not given) tells nothing about the password.
        if (CurrentRun().cancelled() || pipe_.stopRequested || !archive.IsOpen()) return true;
        if (pipe_.UnpackedCrc() == archive.fileBlock.fileCrc && !decompressor_->endedInsideFilter) {
            passwordConfirmed_ = true;
            return true;
        }
        if (attempt >= kPasswordAttempts || !entryRereadable_) break;
        std::span<char, kPasswordSize> buffer(password_);
        const bool given = CurrentFrontEnd().AskPasswordAgain(buffer, plan.path);
        password_[kPasswordSize - 1] = 0;
        if (!given && CurrentRun().cancelled()) {
            // A cancel at the question is a cancel: no error, nothing claimed.
            passwordCancelled = true;
            if (counted) extractedCount--;
            return false;
        }
        if (!given || !ReadEntryAgain(archive, plan, outFile)) break;
    }
    // One line for the run: every later encrypted entry would fail the same way.
    ReportText(kTextWrongPassword, plan.path);
    Errors().Record(kExitCrc);
    CurrentRun().encryptedFailures++;
    if (counted) extractedCount--;
    return false;
}

bool Extractor::ReadEntryAgain(ArchiveReader& archive, EntryPlan& plan, FileHandle& outFile) {
    if (!archive.IsOpen() || std::strcmp(entryVolume_, archive.GetName()) != 0) {
        // The data went on into later volumes: back to the one where the entry begins.
        archive.Close();
        if (!archive.Open(entryVolume_, WideView(entryVolumeWide_), false, false) || !archive.LocateArchive(true)) {
            return false;
        }
        archive.precedingVolumeBytes = entryVolumeBase_;
    }
    archive.Seek(entryBlockPos_, kSeekBegin);
    if (archive.ReadBlock() == 0 || archive.currentBlockType != kBlockFile) return false;
    // The block as ChooseEntry left it: name in the ANSI code page, attributes for this
    // host, the archive at the first byte of the data.
    FileEntry& entry = archive.fileBlock;
    char converted[kFileNameBufferSize];
    OemToAnsi(entry.name, converted);
    std::memcpy(entry.name, converted, sizeof converted);
    entry.NormaliseAttributesForHost();
    pipe_.continuesInNextVolume = (entry.flags & kFileSplitAfter) != 0;
    pipe_.stopRequested = false;
    archive.Seek(archive.nextBlockPos - entry.packSize, kSeekBegin);
    if (outFile.IsOpen() && (!outFile.Seek(0, kSeekBegin) || !outFile.Truncate())) return false;
    // DecodeInto counts the entry once more.
    if (!plan.noOutput || options_.testOnly) extractedCount--;
    DecodeInto(archive, plan, outFile);
    return true;
}

void Extractor::BuildDestination(const FileEntry& entry, EntryPlan& plan) const {
    std::memcpy(plan.destName, options_.destPath, sizeof plan.destName);
    plan.destName[kFileNameBufferSize - 1] = 0;
    if (!AppendToName(plan.destName, plan.path)) plan.destName[0] = 0;  // too long: cannot create
    plan.destNameWide[0] = 0;
    if ((entry.flags & kFileUnicodeName) == 0 || plan.pathWide[0] == 0) return;
    char16_t prefix[kFileNameBufferSize] = {};
    if (options_.destPathWide[0] != 0) {
        std::memcpy(prefix, options_.destPathWide, sizeof prefix);
    } else {
        AnsiToWide(options_.destPath, prefix);
    }
    const size_t a = WideLength(prefix);
    const size_t b = WideLength(plan.pathWide);
    if (a + b < kFileNameBufferSize) {
        std::memcpy(plan.destNameWide, prefix, a * sizeof(char16_t));
        std::memcpy(plan.destNameWide + a, plan.pathWide, b * sizeof(char16_t));
        plan.destNameWide[a + b] = 0;
    }
}

bool Extractor::OpenRoot() {
    if (root_.IsOpen()) return true;
    if (root_.OpenDestination(options_.destPath, WideView(options_.destPathWide))) return true;
    const uint32_t error = LastSystemError();
    char shown[kFileNameBufferSize];
    ExpandToFullPath(options_.destPath[0] != 0 ? options_.destPath : ".", shown);
    SetLastSystemError(error);
    ReportTextWithReason(kTextNothingCreatable, shown);
    Errors().Exit(kExitCreate);
    return false;
}

bool Extractor::SplitRelative(const char* destName, const char16_t* destNameWide,
                              RelativeName& out) const {
    const size_t length = std::strlen(destName);
    if (length <= destPrefix_ || std::strncmp(destName, options_.destPath, destPrefix_) != 0) return false;
    const char* relative = destName + destPrefix_;
    if (PlaceOfName(relative) != NamePlace::kBelow) return false;
    const char* leaf = NamePart(relative);
    out.folder = std::string_view(relative, static_cast<size_t>(leaf - relative));
    out.leaf = leaf;
    out.wideFolder = {};
    out.wideLeaf = {};
    if (destNameWide != nullptr && destNameWide[0] != 0) {
        const size_t wideLength = WideLength(destNameWide);
        const char16_t* wideRelative = destNameWide + destPrefixWide_;
        if (wideLength > destPrefixWide_ && PlaceOfNameW(wideRelative) == NamePlace::kBelow) {
            const char16_t* wideLeaf = NamePartW(wideRelative);
            out.wideFolder = std::u16string_view(wideRelative, static_cast<size_t>(wideLeaf - wideRelative));
            out.wideLeaf = wideLeaf;
        }
    }
    // Both forms or neither: a folder given in one form and its last part in the other
    // could name two places.
    if (out.wideLeaf.empty()) out.wideFolder = {};
    return !out.leaf.empty() || !out.wideLeaf.empty();
}

bool Extractor::OpenHoldingFolder(const RelativeName& name, const char* shownName, FolderHandle& folder) {
    if (!OpenRoot()) return false;
    bool made = false;
    if (folder.OpenBelow(root_, name.folder, name.wideFolder, true, &made)) {
        if (made) createdAny_ = true;
        return true;
    }
    // Nothing is made or written through a link, whoever made it: it would land
    // wherever the link points.
    if (folder.StoppedAtLink()) {
        ReportText(kTextPathThroughLink, shownName);
    } else {
        StopIfNothingCanBeCreated(LastSystemError());
        ReportTextWithReason(kTextCannotCreate, shownName);
    }
    Errors().Record(kExitCreate);
    return false;
}

bool Extractor::NameTaken(void* self, const char* name, const char16_t* wideName) {
    auto* extractor = static_cast<Extractor*>(self);
    RelativeName relative;
    if (!extractor->SplitRelative(name, wideName, relative)) return false;
    FolderHandle folder;
    if (!extractor->OpenRoot() || !folder.OpenBelow(extractor->root_, relative.folder, relative.wideFolder, false)) {
        return false;  // no folder, nothing in it (a link on the way is refused later)
    }
    return folder.Kind(relative.leaf, relative.wideLeaf) != EntryKind::kNone;
}

void Extractor::OpenOutput(const FileEntry& entry, EntryPlan& plan, FileHandle& outFile) {
    if (!plan.extract) return;
    plan.extract = false;
    if (plan.outsideDestination) {
        // Shown with the archive's own spelling: the resolved name may be empty.
        ReportText(kTextCannotCreate, entry.name);
        Errors().Record(kExitCreate);
        return;
    }
    // A device name is recognised before anything is opened: opening it would reach the
    // device (and its existence would even bring up the replace question). Such an entry
    // is passed over; the run goes on.
    if (!plan.decodeOnly && !plan.noOutput && NamesDevice(plan.destName)) {
        ReportText(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    RelativeName relative;
    if (!SplitRelative(plan.destName, plan.destNameWide, relative)) {
        ReportText(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    // Consecutive files of one folder share its handle; any other folder is walked to
    // from the destination again.
    // (An empty name is the destination itself, so whether the handle is known is kept
    // apart from the name.)
    if (!entryFolderKnown_ || !entryFolder_.IsOpen() || relative.folder != entryFolderName_ ||
        relative.wideFolder != entryFolderWide_) {
        entryFolderKnown_ = false;
        if (!OpenHoldingFolder(relative, plan.destName, entryFolder_)) return;
        entryFolderName_.assign(relative.folder);
        entryFolderWide_.assign(relative.wideFolder);
        entryFolderKnown_ = true;
    }
    // Whatever stands under the name stays as it is until the new file is complete and
    // checked; the question only decides whether it will then be replaced.
    if (entryFolder_.Kind(relative.leaf, relative.wideLeaf) != EntryKind::kNone) {
        bool skipped = false;
        if (!SettleExisting(plan.destName, plan.destNameWide, entry.fileTime, entry.unpSize,
                            &Extractor::NameTaken, this, plan.replace, skipped)) {
            return;
        }
        // The answer may have renamed the output, and the folders may have changed while
        // the question was open: the way is walked again from the destination.
        if (!SplitRelative(plan.destName, plan.destNameWide, relative)) {
            ReportText(kTextCannotCreate, plan.destName);
            Errors().Record(kExitCreate);
            return;
        }
        entryFolderKnown_ = false;
        if (!OpenHoldingFolder(relative, plan.destName, entryFolder_)) return;
    }
    char temporary[64];
    const intptr_t handle = entryFolder_.CreateTemporary(temporary);
    if (handle == FolderHandle::kInvalid) {
        StopIfNothingCanBeCreated(LastSystemError());
        ReportTextWithReason(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    outFile.AdoptTemporary(handle, entryFolder_.Native(), temporary, plan.destName);
    createdAny_ = true;
    plan.extract = true;
}

void Extractor::StartPipe(ArchiveReader& archive, const FileEntry& entry, FileHandle* out,
                          bool skipWrite, bool skipCrc) {
    pipe_.StartEntry();
    pipe_.SetDecryption((entry.flags & kFileEncrypted) ? entry.unpackVersion : 0, password_,
                        (entry.flags & kFileHasSalt)
                            ? std::span<const uint8_t>(entry.salt, sizeof entry.salt)
                            : std::span<const uint8_t>(),
                        HandsOffKeys(entry.unpackVersion));
    pipe_.packedLeft = entry.packSize > 0 ? entry.packSize : 0;
    pipe_.SetEndpoints(&archive, out);
    if (out == nullptr) pipe_.outFile = nullptr;
    pipe_.skipWrite = skipWrite;
    pipe_.skipCrc = skipCrc;
}

void Extractor::DecodeInto(ArchiveReader& archive, const EntryPlan& plan, FileHandle& outFile) {
    const FileEntry& entry = archive.fileBlock;
    if (!plan.decodeOnly && !plan.noOutput) {
        if (outFile.IsStreamDevice()) {
            SetLastSystemError(0);  // no system call failed: the output is just no file
            WriteError(plan.destName);
        }
        extractedCount++;
    } else if (!plan.decodeOnly && options_.testOnly) {
        extractedCount++;
    }
    StartPipe(archive, entry, plan.noOutput ? nullptr : &outFile, plan.noOutput, plan.decodeOnly);

    if (!plan.noOutput && !archive.brokenHeader && entry.UnpackedWithinReserveRatio() &&
        (entry.unpSize < 100000000 || archive.Size() > entry.packSize)) {
        outFile.ReserveSize(entry.unpSize);
    }
    outFile.deleteOnAbort = !options_.keepBroken;

    decompressor_->endedInsideFilter = false;
    if ((entry.flags & kFileSplitBefore) == 0) {
        if (plan.stored) {
            pipe_.CopyStored(entry.unpSize);
        } else {
            decompressor_->expectedSize = entry.unpSize;
            decompressor_->Decode(entry.unpackVersion, (entry.flags & kFileSolid) != 0);
        }
    }
    if (archive.IsOpen()) archive.SeekToNextBlock();
}

void Extractor::CommitOutput(const FileEntry& entry, const EntryPlan& plan, FileHandle& outFile) {
    bool crcFailed = false;
    // Output cut short inside a filter block fails like a wrong checksum, even when the
    // checksum was made to match the short data.
    if (!plan.decodeOnly &&
        (pipe_.UnpackedCrc() != entry.fileCrc || decompressor_->endedInsideFilter)) {
        // Data cut short by a cancel or a volume not given is not damaged: no report.
        if (!CurrentRun().cancelled() && !pipe_.stopRequested) {
            ReportText((entry.flags & kFileEncrypted) ? kTextEncryptedCrcFailed : kTextCrcFailed,
                       plan.path);
            Errors().Record(kExitCrc);
            ((entry.flags & kFileEncrypted) ? CurrentRun().encryptedFailures : CurrentRun().plainFailures)++;
        }
        crcFailed = true;
    }
    if (plan.noOutput || (crcFailed && !options_.keepBroken)) return;
    // A size larger than what was written would otherwise leave the reserved zero tail in
    // place behind data that passed its CRC.
    outFile.TrimReserved();
    outFile.SetTimes(options_.setModificationTime ? &entry.mtime : nullptr, nullptr, nullptr);
    // Mode and attributes go to the file still open: no name to look up again, and no
    // call at all when the new file already has them.
    if (RestoresUnixMode(entry)) {
        outFile.SetUnixMode(entry.storedAttributes);
    } else {
        outFile.SetHandleAttributes(entry.attributes);
    }
    outFile.Close();
    // Only now, complete and checked, does the file take its name.
    RelativeName relative;
    char temporary[64];
    std::strncpy(temporary, outFile.TemporaryLeaf(), sizeof temporary - 1);
    temporary[sizeof temporary - 1] = 0;
    if (!SplitRelative(plan.destName, plan.destNameWide, relative) ||
        !entryFolder_.MoveInto(temporary, relative.leaf, relative.wideLeaf, plan.replace)) {
        const uint32_t error = LastSystemError();
        outFile.CloseAndDelete();
        SetLastSystemError(error);
        ReportTextWithReason(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    outFile.KeepTemporary();
    std::memcpy(lastDestName_, plan.destName, sizeof lastDestName_);
    std::memcpy(lastDestNameWide_, plan.destNameWide, sizeof lastDestNameWide_);
    lastEntryWritten_ = true;
}

void Extractor::StopIfNothingCanBeCreated(uint32_t systemError) {
    if (!createdAny_) {
        const char* folder = options_.destPath;
        if (!FolderTakesNewEntries(folder)) {
            // One line for the whole run instead of one per entry, then the run ends.
            char shown[kFileNameBufferSize];
            ExpandToFullPath(folder[0] != 0 ? folder : ".", shown);
            ReportTextWithReason(kTextNothingCreatable, shown);
            Errors().Exit(kExitCreate);
        }
    }
    SetLastSystemError(systemError);
}

void Extractor::FinishFolders() {
    // Deepest first: a parent whose mode shuts out its owner is changed after the
    // folders inside it.
    std::stable_sort(folders_.begin(), folders_.end(), [](const FolderFixUp& a, const FolderFixUp& b) {
        return Depth(a.name) > Depth(b.name);
    });
    for (const FolderFixUp& folder : folders_) {
        // Reached from the destination again, never through a link: the name may have
        // changed hands since (a later entry replaced it with a link).
        FolderHandle handle;
        if (!root_.IsOpen() || !handle.OpenBelow(root_, folder.name, folder.wideName, false)) continue;
        if (options_.setModificationTime) handle.SetTime(&folder.mtime);
        if (folder.hasMode) {
            handle.SetMode(folder.unixMode);
        } else {
            handle.SetAttributes(folder.attributes);
        }
    }
    folders_.clear();
}

void Extractor::ExtractLink(ArchiveReader& archive, EntryPlan& plan) {
    const FileEntry& entry = archive.fileBlock;
    char target[kFileNameBufferSize] = {};
    if (entry.unpSize <= 0 || entry.unpSize >= static_cast<int64_t>(sizeof target) ||
        (entry.flags & kFileSplitAfter) != 0) {
        // No target a link can hold (or one split over volumes, which links never are).
        ReportText(kTextLinkOutside, plan.path);
        Errors().Record(kExitWarning);
        archive.SeekToNextBlock();
        return;
    }

    // The target comes through the pipe like any entry's data: decrypted, decoded and
    // checked.
    StartPipe(archive, entry, nullptr, false, false);
    const size_t size = static_cast<size_t>(entry.unpSize);
    pipe_.SetMemoryTarget(std::span<uint8_t>(reinterpret_cast<uint8_t*>(target), size));
    decompressor_->endedInsideFilter = false;
    if (plan.stored) {
        pipe_.CopyStored(entry.unpSize);
    } else {
        decompressor_->expectedSize = entry.unpSize;
        decompressor_->Decode(entry.unpackVersion, (entry.flags & kFileSolid) != 0);
    }
    pipe_.toMemory = false;
    pipe_.memoryTarget = nullptr;
    pipe_.memoryLeft = 0;
    if (archive.IsOpen()) archive.SeekToNextBlock();

    if (pipe_.UnpackedCrc() != entry.fileCrc || decompressor_->endedInsideFilter ||
        pipe_.unpackedWritten != entry.unpSize) {
        ReportText((entry.flags & kFileEncrypted) ? kTextEncryptedCrcFailed : kTextCrcFailed, plan.path);
        Errors().Record(kExitCrc);
        return;
    }
    const std::string_view linkTarget(target, size);
    std::u16string where;
    if (plan.pathWide[0] != 0) {
        where = plan.pathWide;
    } else {
        for (const char* c = plan.path; *c != 0; c++) where.push_back(static_cast<char16_t>(static_cast<uint8_t>(*c)));
    }
    // A link is only ever a name holding its target: nothing is written through it (every
    // folder on the way to an output is opened without following links), so a target
    // outside the destination is harmless and is made as it is, unless the options ask
    // for the cautious refusal.
    const bool inside = LinkTargetStaysInside(linkTarget, where);
    if (linkTarget.find('\0') != linkTarget.npos || (!inside && !options_.createOutsideLinks)) {
        ReportText(kTextLinkOutside, plan.path);
        Errors().Record(kExitWarning);
        return;
    }
    if (plan.outsideDestination) {
        ReportText(kTextCannotCreate, entry.name);
        Errors().Record(kExitCreate);
        return;
    }
    RelativeName relative;
    if (!SplitRelative(plan.destName, plan.destNameWide, relative)) {
        ReportText(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    FolderHandle folder;
    if (!OpenHoldingFolder(relative, plan.destName, folder)) return;
    // Something under the name is replaced only when the user agrees; a folder is not.
    bool replace = false;
    if (folder.Kind(relative.leaf, relative.wideLeaf) != EntryKind::kNone) {
        bool skipped = false;
        if (!SettleExisting(plan.destName, plan.destNameWide, entry.fileTime, entry.unpSize,
                            &Extractor::NameTaken, this, replace, skipped)) {
            return;
        }
        if (!SplitRelative(plan.destName, plan.destNameWide, relative) ||
            !OpenHoldingFolder(relative, plan.destName, folder)) {
            return;
        }
    }
    // The link is made under a passing name and then takes its own, so what it replaces
    // stays until the link is there.
    char temporary[40];
    bool made = false;
    for (int attempt = 0; attempt < 8 && !made; attempt++) {
        uint8_t random[8];
        if (!RandomBytes(random)) break;
        size_t used = FormatText(temporary, ".kez", {});
        used = AppendHex(temporary, used, random);
        FormatText(std::span<char>(temporary).subspan(used), ".link", {});
        made = folder.MakeLink(linkTarget, temporary);
    }
    if (!made) {
        StopIfNothingCanBeCreated(LastSystemError());
        ReportTextWithReason(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    if (options_.setModificationTime) folder.SetLinkTime(temporary, {}, entry.mtime);
    if (!folder.MoveInto(temporary, relative.leaf, relative.wideLeaf, replace)) {
        const uint32_t error = LastSystemError();
        folder.Remove(temporary);
        SetLastSystemError(error);
        ReportTextWithReason(kTextCannotCreate, plan.destName);
        Errors().Record(kExitCreate);
        return;
    }
    createdAny_ = true;
    extractedCount++;
    if (!inside) outsideLinkCount++;
}

void Extractor::ListEntry(const FileEntry& entry, const EntryPlan& plan) {
    if (options_.lister == nullptr) return;
    EntryListing listing;
    listing.name = plan.path;
    listing.size = entry.unpSize;
    listing.packedSize = entry.packSize;
    listing.mtime = entry.mtime;
    listing.attributes = entry.storedAttributes;
    listing.hostOS = entry.hostOS;
    listing.crc = entry.fileCrc;
    listing.isFolder = entry.IsDirectory();
    listing.isLink = entry.IsUnixLink();
    listing.encrypted = (entry.flags & kFileEncrypted) != 0;
    options_.lister->ListEntry(listing);
}

bool Extractor::ExtractFolder(ArchiveReader& archive, const char* destNameIn,
                              const char16_t* destNameWideIn, bool extract, bool decodeOnly) {
    if (!extract || decodeOnly) return true;
    FileEntry& entry = archive.fileBlock;
    extractedCount++;

    char destName[kFileNameBufferSize];
    std::memcpy(destName, destNameIn, sizeof destName);
    char16_t destNameWide[kFileNameBufferSize];
    std::memcpy(destNameWide, destNameWideIn, sizeof destNameWide);

    RelativeName relative;
    if (!SplitRelative(destName, destNameWide, relative)) {
        ReportText(kTextCannotCreateFolder, destName);
        Errors().Record(kExitCreate);
        return true;
    }
    FolderHandle parent;
    if (!OpenHoldingFolder(relative, destName, parent)) return true;
    FolderMade made = parent.MakeFolder(relative.leaf, relative.wideLeaf);
    uint32_t folderError = made == FolderMade::kFailed ? LastSystemError() : 0;
    if (made == FolderMade::kFailed) {
        const EntryKind kind = parent.Kind(relative.leaf, relative.wideLeaf);
        // A file or a link (to a folder or not) under the name is no folder of ours: it
        // is replaced when the user agrees, never followed.
        if (kind == EntryKind::kFile || kind == EntryKind::kLink || kind == EntryKind::kOther) {
            bool replace = false;
            bool skipped = false;
            if (!SettleExisting(destName, destNameWide, entry.fileTime, entry.unpSize,
                                &Extractor::NameTaken, this, replace, skipped)) {
                return true;
            }
            if (!SplitRelative(destName, destNameWide, relative) ||
                !OpenHoldingFolder(relative, destName, parent)) {
                return true;
            }
            if (replace) parent.Remove(relative.leaf, relative.wideLeaf);
            made = parent.MakeFolder(relative.leaf, relative.wideLeaf);
            folderError = made == FolderMade::kFailed ? LastSystemError() : 0;
        }
    }
    if (made == FolderMade::kFailed) {
        StopIfNothingCanBeCreated(folderError);
        ReportTextWithReason(kTextCannotCreateFolder, destName);
        Errors().Record(kExitCreate);
        return true;
    }
    // A folder that was there keeps its mode, attributes, time and security
    // descriptor: only what this run made takes the archive's.
    if (made != FolderMade::kCreated) return true;
    createdAny_ = true;
    lastEntryWritten_ = true;
    FolderFixUp fixUp;
    fixUp.name.assign(relative.folder);
    fixUp.name.append(relative.leaf);
    if (!relative.wideLeaf.empty()) {
        fixUp.wideName.assign(relative.wideFolder);
        fixUp.wideName.append(relative.wideLeaf);
    }
    fixUp.mtime = entry.mtime;
    fixUp.hasMode = RestoresUnixMode(entry);
    fixUp.unixMode = entry.storedAttributes;
    fixUp.attributes = entry.attributes;
    folders_.push_back(std::move(fixUp));
    std::memcpy(lastDestName_, destName, sizeof lastDestName_);
    std::memcpy(lastDestNameWide_, destNameWide, sizeof lastDestNameWide_);
    return true;
}

namespace {

uint32_t RunExtraction(const char* archiveName, bool testOnly, EntryLister* lister, bool createOutsideLinks) {
    Errors().Reset();
    ExtractOptions options;
    DefaultExtractOptions(options, archiveName);
    options.createOutsideLinks = createOutsideLinks;
    options.testOnly = testOnly && lister == nullptr;
    options.listOnly = lister != nullptr;
    options.lister = lister;
    Extractor extractor(options);
    extractor.Run();
    return extractor.extractedCount;
}

}  // namespace

uint32_t StartExtraction(const char* archiveName, bool createOutsideLinks) {
    return RunExtraction(archiveName, false, nullptr, createOutsideLinks);
}

uint32_t StartExtraction(const char* archiveName, bool testOnly, EntryLister* lister) {
    return RunExtraction(archiveName, testOnly, lister, true);
}

}  // namespace kez
