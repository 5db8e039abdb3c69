// Path and name operations that are the same on every platform. The platform backends
// (posix/path_posix.cpp, win32/path_win32.cpp) add MakeFolder and ExpandToFullPath.
#include "platform/path_names.h"

#include <algorithm>
#include <cstring>

namespace kez {

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Counts units up to the first zero but never past `n`, so a buffer with no terminator inside its
// span gives back `n`; AdvanceVolumeName and AppendToName rely on that to refuse such a buffer.
size_t BoundedLength(const char* s, size_t n) {
    size_t len = 0;
    while (len < n && s[len] != 0) len++;
    return len;
}

template <typename Ch>
size_t Length(const Ch* s) {
    size_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

// Copies at most `maxChars` characters of `src` into `dest`, cut to fit, terminated.
// `dest` may overlap `src`.
template <typename Ch>
void CopyCut(const Ch* src, size_t maxChars, std::span<Ch> dest) {
    // An empty `dest` gets nothing, not even a terminator.
    if (dest.empty()) return;
    size_t n = 0;
    while (n < maxChars && src[n] != 0) n++;
    // One unit is kept for the terminator: with a 4-unit `dest`, "abcdef" becomes "abc".
    if (n > dest.size() - 1) n = dest.size() - 1;
    // memmove rather than memcpy because `dest` may overlap `src`.
    std::memmove(dest.data(), src, n * sizeof(Ch));
    dest[n] = 0;
}

// The common body of the 8-bit and 16-bit prefix strippers; examines single units.
template <typename Ch>
const Ch* StripPrefix(const Ch* name) {
    // Trace "x/../C:\.\dir": the first loop moves `start` past "/../" to "C:\.\dir"; the second
    // loop then drops the drive and the run "\.\" to leave "dir".
    const Ch* start = name;
    // Everything up to the last "\..\" (any mix of separators) goes.
    for (const Ch* s = name; *s != 0; ++s) {
        if (IsSeparator(s[0]) && s[1] == '.' && s[2] == '.' && IsSeparator(s[3])) start = s + 4;
    }
    while (*start != 0) {
        const Ch* p = start;
        // Any unit followed by a colon is taken as a drive, not only a letter.
        if (p[0] != 0 && p[1] == ':') p += 2;  // drive letter
        if (p[0] == '\\' && p[1] == '\\') {    // "\\server\share\"
            const Ch* server = p + 2;
            while (*server != 0 && *server != '\\') ++server;
            if (*server == '\\') {
                const Ch* share = server + 1;
                while (*share != 0 && *share != '\\') ++share;
                if (*share == '\\') p = share + 1;
            }
        }
        // `candidate` moves only past a separator, so a leading dot with no separator after it
        // (".hidden") stays part of the name and ends the loop.
        const Ch* candidate = p;
        while (IsSeparator(*p) || *p == '.') {
            if (IsSeparator(*p)) candidate = p + 1;
            ++p;
        }
        // The loop repeats while something was removed, since a removed run can expose another
        // drive or share prefix, as in "\C:\x".
        if (candidate == start) break;
        start = candidate;
    }
    // A bare ".." would name the parent of the destination folder.
    if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
    return start;
}

// The body of PlaceOfName for both widths. 8-bit names are walked character by
// character, so the second byte of a double-byte character is never taken for a "\".
inline const char* NextUnit(const char* s) { return NextChar(s); }
// 16-bit names step one unit at a time.
inline const char16_t* NextUnit(const char16_t* s) { return s + 1; }

// Each nonempty part made only of dots and spaces with two or more dots goes up one level, a part
// of one dot stays, and any other part goes down one level. Empty parts from doubled separators
// are skipped. "a/../../b" returns kAbove at the second "..", even though later parts would go
// down again. "a/./b" gives kBelow, and "." or an empty name gives kSameFolder.
template <typename Ch>
NamePlace PlaceOf(const Ch* name) {
    size_t depth = 0;
    const Ch* p = name;
    while (*p != 0) {
        const Ch* step = p;
        size_t dots = 0;
        bool dotsAndSpaces = true;
        while (*p != 0 && !IsSeparator(*p)) {
            if (*p == '.') {
                dots++;
            } else if (*p != ' ') {
                dotsAndSpaces = false;
            }
            p = NextUnit(p);
        }
        if (p != step) {
            if (dotsAndSpaces && dots >= 2) {
                if (depth == 0) return NamePlace::kAbove;
                depth--;
            } else if (!(dotsAndSpaces && dots == 1)) {
                depth++;
            }
        }
        if (*p != 0) ++p;
    }
    return depth > 0 ? NamePlace::kBelow : NamePlace::kSameFolder;
}

}  // namespace

// Returns the text after the last separator. With no separator, "C:file" gives "file", and
// anything else is returned whole; an empty path returns itself.
const char* NamePart(const char* path) {
    const char* after = nullptr;
    for (const char* s = path; *s != 0; s = NextChar(s)) {
        if (IsSeparator(*s)) after = s + 1;
    }
    if (after != nullptr) return after;
    // The lead-byte test keeps the second byte of a double-byte character in the first place from
    // being read as a drive colon.
    if (path[0] != 0 && IsDriveColon(path[1]) && !IsLeadByte(static_cast<uint8_t>(path[0]))) {
        return path + 2;
    }
    return path;
}

char* NamePart(char* path) { return const_cast<char*>(NamePart(static_cast<const char*>(path))); }

// Scans backward from the end, because a 16-bit name has no trail units to confuse with
// separators.
const char16_t* NamePartW(const char16_t* path) {
    for (size_t i = Length(path); i > 0; i--) {
        if (IsSeparator(path[i - 1])) return path + i;
    }
    if (path[0] != 0 && path[1] == u':') return path + 2;
    return path;
}

char16_t* NamePartW(char16_t* path) {
    return const_cast<char16_t*>(NamePartW(static_cast<const char16_t*>(path)));
}

// For an empty string it returns `s` itself, which points at the terminator.
const char* LastCharPos(const char* s) {
    const char* last = s;
    for (const char* p = s; *p != 0; p = NextChar(p)) last = p;
    return last;
}

// The dot is looked for only in the name part, so in "dir.x\file" no extension is found.
const char* ExtensionPos(const char* name) { return FindLastCharMb(NamePart(name), '.'); }

char* ExtensionPos(char* name) {
    return const_cast<char*>(ExtensionPos(static_cast<const char*>(name)));
}

// `ext` is given without its dot and compared ignoring case, so "a.KEZ" matches "kez".
bool HasExtension(const char* name, const char* ext) {
    const char* dot = ExtensionPos(name);
    return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

// A nonempty wide name decides alone; the 8-bit name is looked at only without one.
bool HasWildcards(const char* name, const char16_t* wideName) {
    if (wideName != nullptr && wideName[0] != 0) {
        for (const char16_t* p = wideName; *p != 0; ++p) {
            if (*p == u'*' || *p == u'?') return true;
        }
        return false;
    }
    return name != nullptr && std::strpbrk(name, "*?") != nullptr;
}

// The separator that ends the folder part is kept: "a\b\c.txt" gives "a\b\".
void CopyFolderPart(const char* path, std::span<char> dest) {
    CopyCut(path, static_cast<size_t>(NamePart(path) - path), dest);
}

void CutNamePart(char* path) {
    char* q = NamePart(path);
    const ptrdiff_t offset = q - path;
    // Steps back over the separator before the name unless that separator is the root. "a\b"
    // becomes "a", "C:\x" becomes "C:\" (offset 3 < 4), "\x" becomes "\", and "C:\a\b" becomes
    // "C:\a".
    if (offset >= 2 && (!IsDriveColon(path[1]) || offset >= 4)) --q;
    *q = 0;
}

const char* StripUnsafePrefix(const char* name, std::span<char> dest) {
    // The returned pointer points into `name`, not into `dest`.
    const char* start = StripPrefix(name);
    if (!dest.empty()) {
        char temp[kNameBufferChars];
        // Going through `temp` bounds the copy to kNameBufferChars - 1 characters even when `dest`
        // is larger.
        CopyCut(start, kNameBufferChars - 1, std::span<char>(temp));
        CopyCut(static_cast<const char*>(temp), kNameBufferChars - 1, dest);
    }
    return start;
}

const char16_t* StripUnsafePrefixW(const char16_t* name, std::span<char16_t> dest) {
    const char16_t* start = StripPrefix(name);
    if (!dest.empty()) {
        char16_t temp[kNameBufferChars];
        CopyCut(start, kNameBufferChars - 1, std::span<char16_t>(temp));
        CopyCut(static_cast<const char16_t*>(temp), kNameBufferChars - 1, dest);
    }
    return start;
}

NamePlace PlaceOfName(const char* name) { return PlaceOf(name); }
NamePlace PlaceOfNameW(const char16_t* name) { return PlaceOf(name); }

bool IsUsableName(const char* name) {
    if (name[0] == 0) return false;
    // A colon is allowed only in the first two characters, as in "C:name". When the name is one
    // character long, `name + 2` would be past the terminator, so the test is skipped.
    if (name[1] != 0 && std::strchr(name + 2, ':') != nullptr) return false;
    for (const char* s = name; *s != 0; s = NextChar(s)) {
        const uint8_t c = static_cast<uint8_t>(*s);
        if (c < 32) return false;
        if (std::strchr("?*<>|\"", c) != nullptr) return false;
    }
    return true;
}

namespace {

// One part of a name: the device is named by what stands before the first dot or colon
// (an extension or a stream does not change it); blanks before those are ignored by the
// system too.
bool PartNamesDevice(std::string_view part) {
    // `find` returns npos when the character is missing, so `min` keeps the whole part when there
    // is neither a dot nor a colon: "nul.txt" gives "nul", and "CON " becomes "CON" after the
    // blanks are trimmed.
    std::string_view base = part.substr(0, std::min(part.find('.'), part.find(':')));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    auto startsWith = [&](std::string_view word) {
        if (base.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); i++) {
            if (upper(base[i]) != word[i]) return false;
        }
        return true;
    };
    for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        // The sizes must match, so "CONSOLE" is not taken for "CON".
        if (base.size() == word.size() && startsWith(word)) return true;
    }
    if (!startsWith("COM") && !startsWith("LPT")) return false;
    // A digit, or the superscript one, two or three: one byte in the ANSI code page, two
    // in UTF-8.
    const std::string_view rest = base.substr(3);
    auto superscript = [](char c) {
        const uint8_t u = static_cast<uint8_t>(c);
        return u == 0xB9 || u == 0xB2 || u == 0xB3;
    };
    // Exactly one digit from 1 to 9 follows: "COM1" is a device, while "COM0" and "COM10" are not.
    if (rest.size() == 1) return (rest[0] >= '1' && rest[0] <= '9') || superscript(rest[0]);
    return rest.size() == 2 && static_cast<uint8_t>(rest[0]) == 0xC2 && superscript(rest[1]);
}

}  // namespace

bool IsReservedDeviceName(std::string_view name) {
    // Every part: a device in the middle of a path is reached as well.
    size_t start = 0;
    // Running to `i == size` treats the end of the name as a last separator, so the final part is
    // tested too. Empty parts from doubled separators are skipped, and "dir\aux.c\x" is reserved.
    for (size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/') continue;
        const std::string_view part = name.substr(start, i - start);
        start = i + 1;
        if (!part.empty() && PartNamesDevice(part)) return true;
    }
    return false;
}

void ReplaceBadChars(char* name, bool strict) {
    const char* refused = strict ? "?*<>|\"" : "?*";
    for (char* s = name; *s != 0; s = NextChar(s)) {
        const uint8_t c = static_cast<uint8_t>(*s);
        // In both modes a colon from the third byte on becomes '_', so a drive "C:" survives.
        if (std::strchr(refused, c) != nullptr || (strict && c < 32) ||
            (c == ':' && s - name >= 2)) {
            *s = '_';
        }
    }
}

char* SlashesToBackslashes(const char* src, std::span<char> dest) {
    // When `dest` is `src`, the conversion happens in place with no length check.
    if (dest.data() == src) return SlashesToBackslashes(dest.data());
    const size_t len = std::strlen(src);
    // A source that does not fit, terminator included, leaves `dest` empty rather than cut short.
    if (len >= dest.size()) {
        if (!dest.empty()) dest[0] = 0;
        return dest.data();
    }
    std::memmove(dest.data(), src, len + 1);
    return SlashesToBackslashes(dest.data());
}

char* SlashesToBackslashes(char* s) {
    // Walks by character so that a trail byte equal to '/' is left alone.
    for (char* p = s; *p != 0; p = NextChar(p)) {
        if (*p == '/') *p = '\\';
    }
    return s;
}

bool StartsWithDrive(const char* path) {
    // The letter is folded to upper case first, so "c:" counts as a drive.
    const uint8_t c = UpperOemChar(static_cast<uint8_t>(path[0]));
    return c >= 'A' && c <= 'Z' && IsDriveColon(path[1]);
}

void RootOfPath(const char* path, std::span<char> root) {
    if (root.empty()) return;
    root[0] = 0;
    if (StartsWithDrive(path)) {
        const char drive[4] = {path[0], ':', '\\', 0};
        // Both "C:x" and "C:\x" give "C:\".
        CopyCut(drive, 3, root);
        return;
    }
    if (path[0] != '\\' || path[1] != '\\') return;
    const char* server = FindCharMb(path + 2, '\\');
    if (server == nullptr) return;
    const char* share = FindCharMb(server + 1, '\\');
    // "\\srv\share\dir" gives "\\srv\share\", and "\\srv\share" is copied whole. Without a server
    // separator ("\\srv"), or for a relative path, `root` stays empty.
    const size_t len = share != nullptr ? static_cast<size_t>(share - path) + 1 : std::strlen(path);
    CopyCut(path, len, root);
}

uint32_t SplitVersionSuffix(char* name, char16_t* wideName, bool cut) {
    uint32_t number = 0;
    if (char* semi = FindLastCharMb(name, ';')) {
        // Only the digits right after the last ';' count: "file.txt;12" gives 12, and with `cut`
        // it becomes "file.txt". A ';' followed by no digits gives 0 but is still cut.
        for (const char* d = semi + 1; IsDigit(*d); ++d) number = number * 10u + uint32_t(*d - '0');
        if (cut) *semi = 0;
    }
    if (wideName != nullptr) {
        char16_t* semi = nullptr;
        for (char16_t* p = wideName; *p != 0; ++p) {
            if (*p == u';') semi = p;
        }
        if (semi != nullptr) {
            // The wide name's number is used only when the 8-bit name gave none; the wide name is
            // cut either way.
            if (number == 0) {
                for (const char16_t* d = semi + 1; IsDigit(*d); ++d) {
                    number = number * 10u + uint32_t(*d - u'0');
                }
            }
            if (cut) *semi = 0;
        }
    }
    return number;
}

const char* VolumeNumberPos(const char* path) {
    // Only the name part is searched: a digit in a folder name ("C:\\disk1\\setup.exe") is
    // no volume number, and counting it would look for the next volume in another folder.
    const char* name = NamePart(path);
    const size_t len = std::strlen(name);
    // For an empty name part this points at the terminator, and when the name holds no digit it
    // points at its first character. Callers check the unit with IsDigit.
    if (len == 0) return name;
    const char* end = name + len - 1;
    while (end > name && !IsDigit(*end)) --end;
    const char* p = end;
    while (p > name && IsDigit(*p)) --p;
    // A number further left counts when the name part has a "." before it: in
    // "a.p1of3.kez" the volume number is the 1.
    while (p > name && *p != '.') {
        if (IsDigit(*p)) {
            const char* dot = FindCharMb(NamePart(name), '.');
            if (dot != nullptr && dot < p) end = p;
            break;
        }
        --p;
    }
    return end;
}

char* VolumeNumberPos(char* name) {
    return const_cast<char*>(VolumeNumberPos(static_cast<const char*>(name)));
}

bool AdvanceVolumeName(std::span<char> name, bool oldNumbering) {
    if (name.empty()) return false;
    // Built aside with room for every growth below, then copied back only when it fits.
    char temp[kNameBufferChars + 16];
    const size_t len = BoundedLength(name.data(), name.size());
    // Also fails when `name` has no terminator within its span.
    if (len >= name.size() || len > kNameBufferChars - 1) return false;
    std::memcpy(temp, name.data(), len + 1);

    char* dot = ExtensionPos(temp);
    // With no extension ".kez" is appended; an empty, "exe" or "sfx" extension becomes "kez". So
    // "setup.exe" is treated as "setup.kez".
    if (dot == nullptr) {
        dot = temp + len;
        std::memcpy(dot, ".kez", 5);
    } else if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 || CompareNoCase(dot + 1, "sfx") == 0) {
        std::memcpy(dot + 1, "kez", 4);
    }
    char* ext = dot + 1;

    if (oldNumbering) {
        // The old scheme counts through the last two extension characters, then the first: "a.kez"
        // becomes "a.k00", then "a.k01". "a.k99" becomes "a.l00", and a leading '9' turns into
        // 'A'.
        if (IsDigit(ext[1]) && IsDigit(ext[2])) {
            for (int i = 2;; i--) {
                if (i == 0) {
                    ext[0] = ext[0] == '9' ? 'A' : static_cast<char>(ext[0] + 1);
                    break;
                }
                if (ext[i] != '9') {
                    ext[i]++;
                    break;
                }
                ext[i] = '0';
            }
        } else {
            std::memcpy(ext + 1, "00", 3);
        }
    } else {
        char* p = VolumeNumberPos(temp);
        if (!IsDigit(*p)) {
            // No number anywhere: the first volume was probably renamed from
            // "x.part1.exe", so look for "x.part2.kez".
            std::memmove(dot + 6, dot, std::strlen(dot) + 1);
            std::memcpy(dot, ".part2", 6);
        } else {
            // Carry runs leftward through the digits. When it passes the leftmost digit a '1' is
            // inserted, so "a.part9.kez" becomes "a.part10.kez". A name with no extension works
            // too: "vol1" goes through "vol1.kez" to "vol2.kez".
            for (;;) {
                if (*p != '9') {
                    (*p)++;
                    break;
                }
                *p = '0';
                if (p == temp || !IsDigit(p[-1])) {
                    std::memmove(p + 1, p, std::strlen(p) + 1);
                    *p = '1';
                    break;
                }
                --p;
            }
        }
    }

    const size_t newLen = std::strlen(temp);
    // On failure `name` is left as it was.
    if (newLen + 1 > name.size() || newLen > kNameBufferChars - 1) return false;
    std::memcpy(name.data(), temp, newLen + 1);
    return true;
}

bool ReplaceNamePart(std::span<char> path, const char* newName) {
    const size_t nameLen = std::strlen(newName);
    size_t keep = 0;
    // When `newName` has no folder or drive part it replaces only the name part ("d\a.txt" with
    // "b.txt" gives "d\b.txt"); otherwise it replaces the whole path. On failure `path` is
    // unchanged.
    if (NamePart(newName) == newName) keep = static_cast<size_t>(NamePart(path.data()) - path.data());
    if (keep + nameLen + 1 > path.size()) return false;
    std::memmove(path.data() + keep, newName, nameLen + 1);
    return true;
}

bool AppendToName(std::span<char> buffer, const char* tail) {
    // An unterminated buffer gives `len == size`, so the check below fails.
    const size_t len = BoundedLength(buffer.data(), buffer.size());
    const size_t tailLen = std::strlen(tail);
    if (len + tailLen + 1 > buffer.size()) return false;
    std::memmove(buffer.data() + len, tail, tailLen + 1);
    return true;
}

// Makes each folder above the last separator, from the top down, and then the full path itself
// unless `skipLast` is set. The `i > 0` and `p > path` tests skip a leading separator, so no empty
// root name is made.
void MakeFolderChain(const char* path, const char16_t* wideName, bool skipLast) {
    constexpr size_t kMax = kNameBufferChars - 1;  // longest part that a buffer holds
    char part[kNameBufferChars];
    if (wideName != nullptr && wideName[0] != 0) {
        char16_t widePart[kNameBufferChars];
        const char* p8 = path;
        for (size_t i = 0; i < kMax && wideName[i] != 0;) {
            // The 8-bit path is stepped one character per wide character, so its prefix names the
            // same folder until it runs out or reaches kMax. After that the wide prefix is
            // converted instead, and an empty 8-bit name is passed when that conversion fails.
            const bool exhausted = p8 == nullptr || *p8 == 0 || static_cast<size_t>(p8 - path) >= kMax;
            if (IsSeparator(wideName[i]) && i > 0) {
                std::memcpy(widePart, wideName, i * sizeof(char16_t));
                widePart[i] = 0;
                if (!exhausted) {
                    CopyCut(path, static_cast<size_t>(p8 - path), std::span<char>(part));
                } else if (!WideToAnsi(widePart, std::span<char>(part))) {
                    part[0] = 0;
                }
                MakeFolder(part, widePart, 0);
            }
            // A surrogate pair is one character, like its 8-bit form.
            const bool pair = wideName[i] >= 0xD800 && wideName[i] <= 0xDBFF &&
                              wideName[i + 1] >= 0xDC00 && wideName[i + 1] <= 0xDFFF;
            i += pair ? 2 : 1;
            if (!exhausted) p8 = NextChar(p8);
        }
    } else {
        if (path == nullptr) return;
        for (const char* p = path; *p != 0 && static_cast<size_t>(p - path) < kMax; p = NextChar(p)) {
            if (IsSeparator(*p) && p > path) {
                CopyCut(path, static_cast<size_t>(p - path), std::span<char>(part));
                MakeFolder(part, nullptr, 0);
            }
        }
    }
    if (skipLast) return;
    const char* last = path != nullptr ? LastCharPos(path) : "";
    // With a trailing separator the loop has already made the last folder. For an empty path
    // `last` points at the terminator, so MakeFolder is still called.
    if (!IsSeparator(*last)) MakeFolder(path, wideName, 0);
}

}  // namespace kez
