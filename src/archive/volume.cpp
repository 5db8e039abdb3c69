#include "archive/volume.h"

#include <algorithm>
#include <cstring>

#include "crypt/key_derivation.h"
#include "platform/charset.h"
#include "platform/crc32.h"
#include "platform/format_versions.h"
#include "platform/path_names.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"

namespace kez {
namespace {

bool OpenVolume(ArchiveReader& archive, const char* name) {
    return archive.Open(name, {}, false, false);
}

// What a volume's headers tell about its place in an archive.
struct VolumeFacts {
    uint16_t mainFlags = 0;
    int32_t number = -1;  // from its end block; -1 when it carries none
    // Its first and last block with data (file block or sub-block): flags, and a key of
    // type, name, whole unpacked size and time, which every part of a split entry shares.
    uint16_t firstFlags = 0;
    uint16_t lastFlags = 0;
    uint32_t firstKey = 0;
    uint32_t lastKey = 0;
    bool hasData = false;
};

// Reads the headers of the file `name` through a reader of its own (`password` for
// encrypted headers); false when no archive is found in it.
bool ReadVolumeFacts(const char* name, std::string_view password, VolumeFacts& facts) {
    char store[kArchivePasswordSize] = {};
    std::memcpy(store, password.data(), password.size() < sizeof store ? password.size() : sizeof store - 1);
    bool found = false;
    {
        ArchiveReader reader{std::span<char, kArchivePasswordSize>(store)};
        found = reader.Open(name, {}, false, false) && reader.LocateArchive(true);
        if (found) facts.mainFlags = reader.mainBlock.prefix.flags;
        while (found && reader.ReadBlock() != 0) {
            const uint8_t type = reader.currentBlockType;
            if (type == kBlockEnd) {
                if (reader.endBlock.prefix.flags & kEndVolumeNumber) facts.number = reader.endBlock.volumeNumber;
                break;
            }
            if (type == kBlockFile || type == kBlockSub) {
                const FileEntry& entry = type == kBlockSub ? reader.subBlock : reader.fileBlock;
                uint32_t key = Crc32Update(0xFFFFFFFFu, &type, 1);
                key = Crc32Update(key, entry.name, std::strlen(entry.name));
                key = Crc32Update(key, &entry.unpSize, sizeof entry.unpSize);
                key = Crc32Update(key, &entry.fileTime, sizeof entry.fileTime);
                if (!facts.hasData) {
                    facts.firstFlags = entry.flags;
                    facts.firstKey = key;
                }
                facts.hasData = true;
                facts.lastFlags = entry.flags;
                facts.lastKey = key;
            }
            reader.SeekToNextBlock();
        }
    }
    SecureWipe(store, sizeof store);
    return found;
}

// Whether `next` can be the volume that follows `previous`: a later volume (never a
// first one) of an archive of the same kind, numbered one on when both carry numbers,
// and beginning with the continuation of the entry that `previous` leaves unfinished,
// and with a continuation only then.
bool FollowsAsVolume(const VolumeFacts& previous, const VolumeFacts& next) {
    constexpr uint16_t kSameKind = kMainVolume | kMainSolid | kMainNumberedVolumes | kMainEncryptedHeaders;
    if ((next.mainFlags & kMainVolume) == 0 || (next.mainFlags & kMainFirstVolume) != 0) return false;
    if (((previous.mainFlags ^ next.mainFlags) & kSameKind) != 0) return false;
    if (previous.number >= 0 && next.number >= 0 && next.number != previous.number + 1) return false;
    const bool leavesOpen = previous.hasData && (previous.lastFlags & kFileSplitAfter) != 0;
    const bool continues = next.hasData && (next.firstFlags & kFileSplitBefore) != 0;
    if (leavesOpen != continues) return false;
    return !leavesOpen || previous.lastKey == next.firstKey;
}

}  // namespace

bool NextVolume(ArchiveReader& archive, PackedCursor* cursor) {
    const bool wasSubBlock = archive.currentBlockType == kBlockSub;
    const bool wasEndBlock = archive.currentBlockType == kBlockEnd;
    FileEntry& entry = wasSubBlock ? archive.subBlock : archive.fileBlock;
    const bool split = (archive.currentBlockType == kBlockFile || wasSubBlock) &&
                       (entry.flags & kFileSplitAfter) != 0;
    const uint8_t interruptedType = archive.currentBlockType;

    if (cursor != nullptr && split && entry.unpackVersion >= kUnpackVersion20 && entry.fileCrc != 0xFFFFFFFFu &&
        ~cursor->packedCrc != entry.fileCrc) {
        char name[kFileNameBufferSize];
        OemToAnsi(entry.name, name);
        ReportText(kTextPackedCrcFailed, name);
    }

    // Remember where we are and the names of the volume being left.
    const int64_t position = archive.Tell();
    char previousName[kFileNameBufferSize];
    FormatText(previousName, "%s", {archive.GetName()});
    char16_t previousWide[kFileNameBufferSize];
    std::memcpy(previousWide, archive.GetWideName(), sizeof previousWide);
    const bool oldNumbering = (archive.mainBlock.prefix.flags & kMainNumberedVolumes) == 0;
    const int64_t previousSize = archive.Size();
    // A file offered as the next volume is compared with this one before it is taken.
    VolumeFacts previousFacts;
    const bool previousKnown = ReadVolumeFacts(previousName, archive.Password(), previousFacts);
    archive.Close();

    char nextName[kFileNameBufferSize];
    std::memcpy(nextName, previousName, sizeof nextName);
    const bool named = AdvanceVolumeName(nextName, oldNumbering);
    // The name the volume was looked for under, for the message when it stays absent.
    char expected[kFileNameBufferSize];
    std::memcpy(expected, named ? nextName : "", named ? sizeof expected : 1);
    bool opened = named && OpenVolume(archive, nextName);
    bool firstFailure = true;
    // The last refusal: a status line while another file can be offered, an error when
    // the volume stays absent (it may be why).
    char refusal[kFileNameBufferSize + 256];
    refusal[0] = 0;
    for (;;) {
        if (opened) {
            // Another archive's volume, or another volume of this one, is refused at
            // once: taken, it would only fail later as damaged data. (A file holding no
            // archive at all is left to the check below.)
            VolumeFacts facts;
            if (!previousKnown || !ReadVolumeFacts(nextName, archive.Password(), facts) ||
                FollowsAsVolume(previousFacts, facts)) {
                break;
            }
            archive.Close();
            opened = false;
            FormatText(refusal, LoadText(kTextNotNextVolume), {nextName});
            CurrentFrontEnd().ShowMessage(refusal);
        }
        if (firstFailure) {
            firstFailure = false;
            if (!oldNumbering) {
                char oldName[kFileNameBufferSize];
                std::memcpy(oldName, previousName, sizeof oldName);
                if (AdvanceVolumeName(oldName, true) && OpenVolume(archive, oldName)) {
                    std::memcpy(nextName, oldName, sizeof nextName);
                    opened = true;
                    continue;
                }
            }
        }
        std::span<char, kFileNameBufferSize> buffer(nextName);
        if (!CurrentFrontEnd().AskNextVolume(buffer)) break;
        nextName[kFileNameBufferSize - 1] = 0;
        opened = OpenVolume(archive, nextName);
    }

    if (!opened) {
        CurrentFrontEnd().ReportError(refusal);
        // Named, so that the user knows which file to fetch.
        char text[kFileNameBufferSize + 512];
        const size_t length = FormatText(text, LoadText(kTextVolumeAbsent), {});
        if (length > 0 && expected[0] != 0) {
            FormatText(std::span<char>(text).subspan(length), ": %s", {expected});
        }
        CurrentFrontEnd().ReportError(text);
        // Declined at the prompt, the run stops there: nothing is damaged, so the entry
        // cut short is not reported as corrupt.
        // Nobody could be asked: the run ends with the warning of a volume that could not
        // be continued (the entry cut short is not reported as damaged either).
        if (!CurrentRun().noOneToAsk) {
            CurrentRun().RequestCancel();
            Errors().Record(kExitUserBreak);
        } else {
            Errors().Record(kExitWarning);
        }
        if (archive.Open(previousName, std::u16string_view(previousWide), false, false)) {
            archive.Seek(position, kSeekBegin);
        }
        return false;
    }

    if (!archive.LocateArchive(true)) {
        ReportText(kTextUnknownFormat);
        Errors().Exit(kExitFatal);
    }

    archive.precedingVolumeBytes += previousSize;
    char status[kFileNameBufferSize + 64];
    FormatText(status, LoadText(kTextExtractingFrom), {NamePart(nextName)});
    CurrentFrontEnd().ShowMessage(status);

    if (split) {
        archive.FindBlock(interruptedType);
    } else {
        archive.ReadBlock();
    }

    if (archive.currentBlockType == kBlockFile) {
        archive.fileBlock.NormaliseAttributesForHost();
        archive.Seek(archive.nextBlockPos - archive.fileBlock.packSize, kSeekBegin);
    }

    if (cursor != nullptr) {
        if (wasEndBlock) {
            cursor->continuesInNextVolume = false;
        } else {
            const FileEntry& renewed = wasSubBlock ? archive.subBlock : archive.fileBlock;
            cursor->continuesInNextVolume = (renewed.flags & kFileSplitAfter) != 0;
            cursor->packedLeft = renewed.packSize > 0 ? renewed.packSize : 0;
        }
        cursor->archiveSize = std::max(cursor->archiveSize, archive.precedingVolumeBytes + archive.Size());
        cursor->packedRead = 0;
        cursor->packedCrc = 0xFFFFFFFFu;
    }
    return true;
}

int64_t KnownArchiveSize(ArchiveReader& archive) {
    int64_t total = archive.precedingVolumeBytes + archive.Size();
    if (!archive.isVolume) return total;
    char name[kFileNameBufferSize];
    FormatText(name, "%s", {archive.GetName()});
    const bool oldNumbering = (archive.mainBlock.prefix.flags & kMainNumberedVolumes) == 0;
    FileHandle volume;
    while (AdvanceVolumeName(name, oldNumbering) && volume.Open(name)) {
        total += volume.Size();
        volume.Close();
        Errors().KeepAlive();
    }
    return total;
}

}  // namespace kez
