#include "extract/extractor.h"

#include <cstdio>
#include <cstring>

#include "archive/volume.h"
#include "crypt/key_derivation.h"
#include "extract/error_state.h"
#include "extract/name_conflicts.h"
#include "platform/charset.h"
#include "platform/path_names.h"
#include "sfx/front_end.h"
#include "sfx/sfx_settings.h"
#include "sfx/texts.h"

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

void ShowErrorText(uint32_t id, std::string_view arg) {
    char text[4096];
    FormatText(text, LoadText(id), {arg});
    CurrentFrontEnd().ShowError(text);
}

// A name that, once made safe, names the destination folder itself ("", "." or a path
// that reduces to it): such an entry must not touch the destination.
bool NamesDestinationItself(const char* path) {
    return path[0] == 0 || std::strcmp(path, ".") == 0 || std::strcmp(path, ".\\") == 0;
}

}  // namespace

ExtractOptions::~ExtractOptions() { SecureWipe(password, sizeof password); }

void DefaultExtractOptions(ExtractOptions& options, const char* archiveName) {
    options.command = 'X';
    options.fileMasks.Clear();
    options.fileMasks.AddString("*");
    options.archiveNames.Clear();
    options.archiveNames.AddString(archiveName);
}

void ApplySubBlock(const ExtractOptions&, ArchiveReader&, const char*, const char16_t*) {}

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
    if (Sfx().cancelState != 0) {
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

    pipe_.archiveSize = archive.Size();
    if (options_.password[0] != 0) {
        std::memcpy(password_, options_.password, sizeof password_);
        password_[kPasswordSize - 1] = 0;
    }
    pipe_.continuesInNextVolume = false;
    lastEntryWritten_ = false;
    authenticitySeen_ = false;

    for (uint32_t blocks = 0;; blocks++) {
        const size_t n = archive.ReadBlock();
        if (!ProcessBlock(archive, n)) break;
    }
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
                              lastDestNameWide_[0] != 0 ? lastDestNameWide_ : nullptr);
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

bool Extractor::ExtractEntry(ArchiveReader& archive) {
    lastEntryWritten_ = false;
    if (authenticitySeen_) return false;
    FileEntry& entry = archive.fileBlock;

    // 2-5: the entry's name, made safe for use below the current folder.
    char entryPath[kFileNameBufferSize];
    OemToAnsi(entry.name, entryPath);
    std::memcpy(entry.name, entryPath, sizeof entryPath);
    entry.name[kFileNameBufferSize - 1] = 0;

    bool wanted = std::strlen(entry.name) < kFileNameBufferSize - 1 + 1 &&
                  WideLength(entry.wideName) < kFileNameBufferSize;
    if (wanted) {
        bool matched = false;
        options_.fileMasks.Rewind();
        const char* mask = nullptr;
        while (!matched && options_.fileMasks.NextString(&mask)) {
            matched = MatchName(mask, entry.name, kMatchSubfolders);
        }
        options_.excludeMasks.Rewind();
        while (matched && options_.excludeMasks.NextString(&mask)) {
            if (MatchName(mask, entry.name, kMatchSubfolders)) matched = false;
        }
        if (matched && options_.includeOnlyMasks.Count() > 0) {
            bool included = false;
            options_.includeOnlyMasks.Rewind();
            while (!included && options_.includeOnlyMasks.NextString(&mask)) {
                included = MatchName(mask, entry.name, kMatchSubfolders);
            }
            matched = included;
        }
        wanted = matched;
    }

    char16_t entryPathWide[kFileNameBufferSize] = {};
    if (entry.flags & kFileUnicodeName) {
        StripUnsafePrefixW(entry.wideName, entryPathWide);
        char converted[kFileNameBufferSize];
        if (WideToAnsi(entryPathWide, converted) && IsUsableName(converted)) {
            std::memcpy(entryPath, converted, sizeof entryPath);
        }
    }
    StripUnsafePrefix(entryPath, entryPath);

    if (entry.IsVolumeLabel()) return true;
    if (entry.flags & kFileVersion) wanted = false;

    entry.NormaliseAttributesForHost();
    pipe_.continuesInNextVolume = (entry.flags & kFileSplitAfter) != 0;
    pipe_.stopRequested = false;
    archive.Seek(archive.nextBlockPos - entry.packSize, kSeekBegin);

    bool decodeOnly = false;
    bool noOutput = false;
    bool extract = false;
    FileHandle outFile;
    bool outFileMade = false;

    // A folder entry that names the destination itself ("." or "x\..") is passed over
    // without a word: it would only change the destination's own attributes and time.
    const bool namesDestination =
        NamesDestinationItself(entryPath) &&
        ((entry.flags & kFileUnicodeName) == 0 || entryPathWide[0] == 0 ||
         (entryPathWide[0] == u'.' && entryPathWide[1] == 0));
    if (entry.IsDirectory() && namesDestination) {
        archive.SeekToNextBlock();
        return true;
    }

    if (!wanted) {
        decodeOnly = archive.isSolid;
        if (!decodeOnly) goto finish;
    }

    if (!CurrentFrontEnd().NotifyEntry(entryPath, decodeOnly)) return false;

    if ((entry.flags & kFileEncrypted) && password_[0] == 0) {
        std::span<char, kPasswordSize> buffer(password_);
        const bool given = CurrentFrontEnd().AskPassword(buffer, entryPath);
        password_[kPasswordSize - 1] = 0;
        if (!given && Sfx().cancelState != 0) {
            ShowErrorText(115, entryPath);
            passwordCancelled = true;
            return false;
        }
        // OK with an empty password: the entry goes on without one and fails its CRC;
        // the next encrypted entry asks again.
        if (!given) password_[0] = 0;
    }

    {
        char destName[kFileNameBufferSize];
        std::memcpy(destName, options_.destPath, sizeof destName);
        destName[kFileNameBufferSize - 1] = 0;
        if (!AppendToName(destName, entryPath)) destName[0] = 0;  // too long: cannot create
        char16_t destNameWide[kFileNameBufferSize] = {};
        if ((entry.flags & kFileUnicodeName) && entryPathWide[0] != 0) {
            char16_t prefix[kFileNameBufferSize] = {};
            if (options_.destPathWide[0] != 0) {
                std::memcpy(prefix, options_.destPathWide, sizeof prefix);
            } else {
                AnsiToWide(options_.destPath, prefix);
            }
            const size_t a = WideLength(prefix);
            const size_t b = WideLength(entryPathWide);
            if (a + b < kFileNameBufferSize) {
                std::memcpy(destNameWide, prefix, a * sizeof(char16_t));
                std::memcpy(destNameWide + a, entryPathWide, b * sizeof(char16_t));
                destNameWide[a + b] = 0;
            }
        }

        extract = !decodeOnly && (entry.flags & kFileSplitBefore) == 0;
        const bool stored = entry.method == 0x30;
        if (!(entry.unpackVersion == 29 || entry.unpackVersion == 36 || stored)) {
            ReportText(108, entryPath);
            extract = false;
            Errors().Record(kExitWarning);
        }

        if (entry.IsDirectory()) {
            return ExtractFolder(archive, destName, destNameWide, extract, decodeOnly);
        }

        if (extract) {
            bool skipped = false;
            outFileMade = true;
            if (!CreateOutput(options_, &outFile, destName, entry.fileTime, entry.unpSize, skipped,
                              destNameWide)) {
                extract = false;
                if (!skipped) {
                    ReportText(110, destName);
                    Errors().Record(kExitCreate);
                    if (!IsUsableName(destName)) {
                        ReplaceBadChars(destName, true);
                        MakeFolderChain(destName, nullptr, true);
                        destNameWide[0] = 0;
                        if (CreateOutput(options_, &outFile, destName, entry.fileTime,
                                         entry.unpSize, skipped, destNameWide)) {
                            extract = true;
                        } else if (!skipped) {
                            ReportText(110, destName);
                        }
                    }
                }
            }
        }

        if (!extract && archive.isSolid) {
            decodeOnly = noOutput = extract = true;
        }

        if (extract) {
            if (!decodeOnly && !noOutput) {
                if (outFile.IsStreamDevice()) WriteError(destName);
                extractedCount++;
            }
            pipe_.StartEntry();
            pipe_.SetDecryption((entry.flags & kFileEncrypted) ? entry.unpackVersion : 0, password_,
                                (entry.flags & kFileHasSalt)
                                    ? std::span<const uint8_t>(entry.salt, sizeof entry.salt)
                                    : std::span<const uint8_t>(),
                                entry.unpackVersion >= 36);
            pipe_.packedLeft = entry.packSize > 0 ? entry.packSize : 0;
            pipe_.SetEndpoints(&archive, noOutput ? nullptr : &outFile);
            if (noOutput) pipe_.outFile = nullptr;
            pipe_.skipWrite = noOutput;
            pipe_.skipCrc = decodeOnly;

            if (!noOutput && !archive.brokenHeader && entry.UnpackedWithinReserveRatio() &&
                (entry.unpSize < 100000000 || archive.Size() > entry.packSize)) {
                outFile.ReserveSize(entry.unpSize);
            }
            outFile.deleteOnAbort = !options_.keepBroken;

            if ((entry.flags & kFileSplitBefore) == 0) {
                if (stored) {
                    pipe_.CopyStored(entry.unpSize);
                } else {
                    decompressor_->expectedSize = entry.unpSize;
                    decompressor_->Decode(entry.unpackVersion, (entry.flags & kFileSolid) != 0);
                }
            }
            if (archive.IsOpen()) archive.SeekToNextBlock();

            bool crcFailed = false;
            if (!decodeOnly && pipe_.UnpackedCrc() != entry.fileCrc) {
                ReportText((entry.flags & kFileEncrypted) ? 112 : 113, entryPath);
                Errors().Record(kExitCrc);
                crcFailed = true;
            }
            if (!noOutput && !(crcFailed && !options_.keepBroken)) {
                // A size larger than what was written would otherwise leave the reserved
                // zero tail in place behind data that passed its CRC.
                outFile.Truncate();
                outFile.SetTimes(options_.setModificationTime ? &entry.mtime : nullptr, nullptr,
                                 nullptr);
                outFile.Close();
                WriteAttributes(destName, WideView(destNameWide), entry.attributes);
                std::memcpy(lastDestName_, destName, sizeof lastDestName_);
                std::memcpy(lastDestNameWide_, destNameWide, sizeof lastDestNameWide_);
                lastEntryWritten_ = true;
            }
        }
    }

finish:
    (void)outFileMade;
    if (outFile.IsOpen()) {
        if (outFile.IsCreated()) {
            outFile.CloseAndDelete();
        } else {
            outFile.Close();
        }
    }
    if (pipe_.stopRequested || !archive.IsOpen()) return false;
    if (!extract) archive.SeekToNextBlock();
    return true;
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
    const char16_t* wide = destNameWide[0] != 0 ? destNameWide : nullptr;

    bool created = MakeFolder(destName, wide, entry.attributes) == kFolderCreated;
    bool existsAsFolder = false;
    if (!created) {
        const uint32_t attributes = ReadAttributes(destName, WideView(wide));
        if (attributes != kInvalidAttributes && !AttrIsFolder(attributes)) {
            bool skipped = false;
            CreateOutput(options_, nullptr, destName, entry.fileTime, entry.unpSize, skipped,
                         destNameWide);
            wide = destNameWide[0] != 0 ? destNameWide : nullptr;
        }
        MakeFolderChain(destName, wide, true);
        created = MakeFolder(destName, wide, entry.attributes) == kFolderCreated;
        if (!created) existsAsFolder = AttrIsFolder(ReadAttributes(destName, WideView(wide)));
    }
    if (created) {
        lastEntryWritten_ = true;
    } else if (existsAsFolder) {
        WriteAttributes(destName, WideView(wide), entry.attributes);
        lastEntryWritten_ = true;
    } else {
        ReportText(111, destName);
        Errors().Record(kExitCreate);
    }
    if (lastEntryWritten_) {
        SetTimesByName(destName, &entry.mtime, nullptr, nullptr);
        std::memcpy(lastDestName_, destName, sizeof lastDestName_);
        std::memcpy(lastDestNameWide_, destNameWide, sizeof lastDestNameWide_);
    }
    return true;
}

uint32_t StartExtraction(const char* archiveName) {
    Errors().Reset();
    ExtractOptions options;
    DefaultExtractOptions(options, archiveName);
    Extractor extractor(options);
    extractor.Run();
    return extractor.extractedCount;
}

}  // namespace kez
