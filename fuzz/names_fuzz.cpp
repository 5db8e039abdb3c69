// Fuzzes the name operations that take archive names and user input: code-page
// conversions, the 8-bit walks under each kind of code page, prefix stripping, refused
// characters, version suffixes, volume names and masks. Beyond the sanitizers it checks
// that a stripped name can never lead outside the destination folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/charset.h"
#include "platform/path_names.h"
#include "platform/wildcard.h"

using namespace kez;

namespace {

// Builds the lead-byte table for a code-page kind chosen by `kind % 3`: 0 gives UTF-8 lengths by
// lead byte (0xE3 gives 3), 1 a double-byte page whose lead bytes are 0x81..0x9F and 0xE0..0xFF, 2
// single bytes throughout. For example, param 4 selects the double-byte page.
LeadByteTable TableFor(uint8_t kind) {
    LeadByteTable t;
    if (kind % 3 == 0) {  // UTF-8
        for (int b = 0; b < 256; b++) t.charLength[b] = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        t.multiByte = t.utf8 = true;
    } else if (kind % 3 == 1) {  // a double-byte code page
        for (int b = 0; b < 256; b++) t.charLength[b] = (b >= 0x81 && b <= 0x9F) || b >= 0xE0 ? 2 : 1;
        t.multiByte = true;
    } else {
        for (int b = 0; b < 256; b++) t.charLength[b] = 1;
    }
    return t;
}

// Aborts, so that the fuzzer records a crash, when the stripped name could climb out of the
// destination: it must be a suffix of the original and must not be "..", start with a separator,
// carry a drive colon, begin with "..\" or hold a "\..\" step.
template <typename Ch>
void CheckSafe(const Ch* name, const Ch* safe) {
    size_t n = 0, s = 0;
    while (name[n] != 0) n++;
    while (safe[s] != 0) s++;
    // The pointer returned must lie inside the name and end at the name's own terminator.
    if (safe < name || safe + s != name + n) std::abort();  // a suffix of the name
    if (s == 2 && safe[0] == '.' && safe[1] == '.') std::abort();
    if (s > 0 && IsSeparator(safe[0])) std::abort();
    if (s > 1 && safe[1] == ':') std::abort();
    if (s >= 3 && safe[0] == '.' && safe[1] == '.' && IsSeparator(safe[2])) std::abort();
    // The bound `i + 3 < s` keeps `safe[i + 3]` inside the stripped text.
    for (size_t i = 0; i + 3 < s; i++) {
        if (IsSeparator(safe[i]) && safe[i + 1] == '.' && safe[i + 2] == '.' && IsSeparator(safe[i + 3])) std::abort();
    }
}

}  // namespace

// Input layout: an operation byte (`op % 8` picks the case), a parameter byte that chooses the
// code-page kind and sizes or flags, then the name bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t op = data[0];
    const uint8_t param = data[1];
    data += 2;
    size -= 2;
    // Clamped so that the text and its terminator fit a name buffer.
    if (size > kNameBufferChars - 1) size = kNameBufferChars - 1;
    SetLeadByteTable(TableFor(param));

    // Exactly sized copies so that reading past the terminator is caught.
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    // Wide text takes byte pairs little-endian; a trailing odd byte is dropped, so 5 bytes give 2
    // units.
    const size_t units = size / 2;
    auto wide = std::make_unique<char16_t[]>(units + 1);
    for (size_t i = 0; i < units; i++) wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    wide[units] = 0;

    switch (op % 8) {
        case 0: {
            // Output rooms of 1..16 units, so conversions that do not fit are reached often.
            const size_t room = 1 + param % 16;
            auto out = std::make_unique<char16_t[]>(room);
            Utf8ToWide(text.get(), std::span<char16_t>(out.get(), room));
            auto back = std::make_unique<char[]>(room * 3);
            WideToAnsi(out.get(), std::span<char>(back.get(), room * 3));
            AnsiToWide(text.get(), std::span<char16_t>(out.get(), room));
            break;
        }
        case 1: {
            const size_t room = 1 + param % 64;
            auto out = std::make_unique<char[]>(room);
            OemToAnsi(text.get(), std::span<char>(out.get(), room));
            // The same buffer serves as source and destination, converting in place.
            OemToAnsi(text.get(), std::span<char>(text.get(), size + 1));
            AnsiToOem(text.get(), std::span<char>(text.get(), size + 1));
            CompareNoCaseN(text.get(), out.get(), param);
            break;
        }
        case 2: {
            CheckSafe(text.get(), StripUnsafePrefix(text.get()));
            CheckSafe(wide.get(), StripUnsafePrefixW(wide.get()));
            // An 8-byte destination exercises a copy into a small buffer.
            char dest[8];
            StripUnsafePrefix(text.get(), dest);
            break;
        }
        case 3: {
            NamePart(text.get());
            NamePartW(wide.get());
            LastCharPos(text.get());
            ExtensionPos(text.get());
            // `param | 1` keeps the searched character non-zero.
            FindCharMb(text.get(), static_cast<char>(param | 1));
            FindLastCharMb(text.get(), '\\');
            IsUsableName(text.get());
            ReplaceBadChars(text.get(), param & 1);
            CutNamePart(text.get());
            char root[8];
            RootOfPath(text.get(), root);
            break;
        }
        case 4: {
            SplitVersionSuffix(text.get(), wide.get(), param & 1);
            VolumeNumberPos(text.get());
            break;
        }
        case 5: {
            // The name buffer has 0..7 spare bytes past the terminator, so a volume name that
            // grows may or may not fit.
            const size_t capacity = size + 1 + param % 8;
            auto name = std::make_unique<char[]>(capacity);
            std::memcpy(name.get(), text.get(), size + 1);
            // Three advances in a row; bit 7 of param sets the flag.
            for (int i = 0; i < 3; i++) AdvanceVolumeName(std::span<char>(name.get(), capacity), (param & 0x80) != 0);
            break;
        }
        case 6: {
            // Mask and name split at the first zero; short masks keep the matcher quick.
            const char* mask = text.get();
            const size_t maskLen = std::strlen(mask);
            if (maskLen > 48) break;
            // The name is whatever follows the first zero; when the mask fills the text it is
            // empty. For "a*\0abc" (size 6), maskLen is 2 and the name is "abc".
            const char* name = maskLen < size ? mask + maskLen + 1 : "";
            MatchWildcard(mask, name, param & 1);
            // The low three bits of param pass through, and its bit 7 moves to bit 31 (0x80 << 24
            // is 0x80000000).
            MatchName(mask, name, (param & 7) | ((param & 0x80u) << 24));
            break;
        }
        default: {
            char folder[16];
            CopyFolderPart(text.get(), folder);
            auto buffer = std::make_unique<char[]>(size + 1);
            SlashesToBackslashes(text.get(), std::span<char>(buffer.get(), size + 1));
            // "dir\x" takes 6 of the 12 bytes, leaving 6 free for the name parts written into it.
            char small[12] = "dir\\x";
            ReplaceNamePart(small, text.get());
            AppendToName(small, text.get());
            break;
        }
    }
    return 0;
}
