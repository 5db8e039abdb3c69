#include "extract/name_conflicts.h"

#include <cstdio>
#include <cstring>

#include "platform/charset.h"
#include "platform/dir_scan.h"
#include "platform/file_rename.h"
#include "platform/path_names.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/texts.h"

namespace kez {
namespace {

std::u16string_view WideView(const char16_t* wide) {
    return wide != nullptr ? std::u16string_view(wide) : std::u16string_view();
}

}  // namespace

bool FreeShortName(const char* name, const char16_t* wideName) {
    FoundEntry found;
    if (!FindOne(name, WideView(wideName), found)) return false;
    // Only a file is given another alias: moving a folder away, even for a moment,
    // would disturb everything inside it (and anything that runs from it).
    if (found.isFolder || AttrIsFolder(found.attributes)) return false;
    const char* longName = NamePart(found.name);
    if (*longName == 0 || found.shortName[0] == 0) return false;
    // The name is really taken when the file has no other long name.
    if (CompareNoCase(longName, found.shortName) == 0) return false;
    if (CompareNoCase(NamePart(name), found.shortName) != 0) return false;

    char folder[kFileNameBufferSize];
    CopyFolderPart(name, folder);
    char temporary[kFileNameBufferSize] = {};
    bool haveTemporary = false;
    for (int number = 0; number < 10000; number += 123) {
        char candidate[32];
        char digits[24];
        FormatText(candidate, "rtmp%s", {DecimalText(static_cast<uint64_t>(number), digits)});
        std::memcpy(temporary, folder, sizeof temporary);
        if (!AppendToName(temporary, candidate)) return false;
        if (!PathExists(temporary)) {
            haveTemporary = true;
            break;
        }
    }
    if (!haveTemporary) return false;

    char existing[kFileNameBufferSize];
    std::memcpy(existing, folder, sizeof existing);
    if (!AppendToName(existing, longName)) return false;
    if (!RenameFile(existing, temporary)) return false;

    // Taking the short alias with a placeholder makes the system give the renamed file
    // a different one when it gets its long name back.
    FileHandle placeholder;
    bool placeholderMade = false;
    if (!PathExists(name)) placeholderMade = placeholder.Create(name);
    RenameFile(temporary, existing);
    if (placeholderMade) placeholder.CloseAndDelete();
    return true;
}

bool SettleExisting(std::span<char, kFileNameBufferSize> name,
                    std::span<char16_t, kFileNameBufferSize> wideName, uint32_t fileTime,
                    int64_t unpSize, ExistsCheck exists, void* context, bool& replace,
                    bool& skipped) {
    skipped = false;
    replace = false;
    bool firstTime = true;
    while (exists(context, name.data(), wideName[0] != 0 ? wideName.data() : nullptr)) {
        if (firstTime) {
            firstTime = false;
            if (FreeShortName(name.data(), wideName.data())) continue;
        }
        char answerName[kFileNameBufferSize];
        std::memcpy(answerName, name.data(), kFileNameBufferSize);
        answerName[kFileNameBufferSize - 1] = 0;
        const ReplaceAnswer answer = CurrentFrontEnd().AskReplace(
            std::span<char, kFileNameBufferSize>(answerName), fileTime,
            static_cast<uint32_t>(unpSize));
        if (answer == ReplaceAnswer::kYes || answer == ReplaceAnswer::kYesToAll) {
            replace = true;
            return true;
        }
        if (answer == ReplaceAnswer::kNo || answer == ReplaceAnswer::kNoToAll) {
            skipped = true;
            return false;
        }
        if (answer == ReplaceAnswer::kRename) {
            answerName[kFileNameBufferSize - 1] = 0;
            // A bare new name keeps the entry's folder; a refused join keeps asking.
            if (answerName[0] != 0) ReplaceNamePart(name, answerName);
            wideName[0] = 0;
            continue;
        }
        Errors().Exit(kExitUserBreak);
    }
    return true;
}

}  // namespace kez
