#include "archive/volume.h"

#include <cstdio>
#include <cstring>

#include "platform/charset.h"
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
    archive.Close();

    char nextName[kFileNameBufferSize];
    std::memcpy(nextName, previousName, sizeof nextName);
    const bool named = AdvanceVolumeName(nextName, oldNumbering);
    // The name the volume was looked for under, for the message when it stays absent.
    char expected[kFileNameBufferSize];
    std::memcpy(expected, named ? nextName : "", named ? sizeof expected : 1);
    bool opened = named && OpenVolume(archive, nextName);
    bool firstFailure = true;
    while (!opened) {
        if (firstFailure) {
            firstFailure = false;
            if (!oldNumbering) {
                char oldName[kFileNameBufferSize];
                std::memcpy(oldName, previousName, sizeof oldName);
                if (AdvanceVolumeName(oldName, true) && OpenVolume(archive, oldName)) {
                    std::memcpy(nextName, oldName, sizeof nextName);
                    opened = true;
                    break;
                }
            }
        }
        std::span<char, kFileNameBufferSize> buffer(nextName);
        if (!CurrentFrontEnd().AskNextVolume(buffer)) break;
        nextName[kFileNameBufferSize - 1] = 0;
        opened = OpenVolume(archive, nextName);
    }

    if (!opened) {
        // Named, so that the user knows which file to fetch.
        char text[kFileNameBufferSize + 512];
        const size_t length = FormatText(text, LoadText(kTextVolumeAbsent), {});
        if (length > 0 && expected[0] != 0) {
            FormatText(std::span<char>(text).subspan(length), ": %s", {expected});
        }
        CurrentFrontEnd().ReportError(text);
        // Declined at the prompt, the run stops there: nothing is damaged, so the entry
        // cut short is not reported as corrupt.
        if (!CurrentRun().noOneToAsk) {
            CurrentRun().RequestCancel();
            Errors().Record(kExitUserBreak);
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
        cursor->archiveSize = archive.Size();
        cursor->packedRead = 0;
        cursor->packedCrc = 0xFFFFFFFFu;
    }
    return true;
}

}  // namespace kez
