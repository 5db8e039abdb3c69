// POSIX directory search with opendir/readdir/lstat. Only code that works on every Unix
// belongs here. The name part of a mask is matched as the Windows search does it for
// long names: "*" is any run of characters, "?" one character, ASCII letters match
// either case, and "*.*" matches every name. Short (8.3) names do not exist here. POSIX
// keeps no creation time, so the creation time reported is the last-write time.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/charset.h"
#include "platform/dir_scan.h"
#include "platform/file_handle_calls.h"
#include "platform/posix/file_posix_names.h"
#include "platform/system_path.h"

namespace kez {

namespace {

struct PosixSearch {
    PosixSearch() = default;
    ~PosixSearch() {
        if (dir != nullptr) ::closedir(dir);
    }
    PosixSearch(const PosixSearch&) = delete;
    PosixSearch& operator=(const PosixSearch&) = delete;

    DIR* dir = nullptr;         // null for a single-name lookup
    std::string folderPrefix;   // folder part of the search string, as given
    std::string folderPath;     // the same for the system ("." when empty)
    std::string pattern;        // name part of the search string
};

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character at `s` (1 for a stray byte), never past the end.
size_t CharLength(std::string_view s) {
    const auto lead = static_cast<uint8_t>(s[0]);
    size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return n > s.size() ? s.size() : n;
}

// Wildcard match with backtracking to the last "*" (linear in practice, no recursion).
bool MatchMask(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            p++;
            n += CharLength(name.substr(n));
        } else if (p < pattern.size() && FoldAscii(pattern[p]) == FoldAscii(name[n])) {
            p++;
            n++;
        } else if (starP != std::string_view::npos) {
            p = starP;
            starN += CharLength(name.substr(starN));
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

uint64_t FileTimeOf(const timespec& ts) {
    const int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    const int64_t fileTime = ticks + static_cast<int64_t>(kUnixEpochFileTime);
    return fileTime > 0 ? static_cast<uint64_t>(fileTime) : 0;
}

// Fills `entry` for `ownName` found in the search's folder; false when it no longer
// exists or its full name does not fit.
bool FillEntry(const PosixSearch& search, const char* ownName, FoundEntry& entry) {
    const std::string full = search.folderPrefix + ownName;
    if (full.size() >= kFileNameBufferSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat st{};
    if (::lstat(ToSystemPath(full).c_str(), &st) != 0) return false;
    full.copy(entry.name, full.size());
    entry.name[full.size()] = 0;
    if (IsPlainAscii(entry.name) || !AnsiToWide(entry.name, entry.wideName))
        entry.wideName[0] = 0;
    entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    entry.attributes = AttributesOfStat(st);
    entry.rawMtime = FileTimeOf(st.st_mtim);
    entry.rawAtime = FileTimeOf(st.st_atim);
    entry.rawCtime = entry.rawMtime;
    FromFileTime(entry.mtime, entry.rawMtime);
    FromFileTime(entry.ctime, entry.rawCtime);
    FromFileTime(entry.atime, entry.rawAtime);
    entry.dosTime = PackDosTime(entry.mtime);
    entry.shortName[0] = 0;
    return true;
}

bool NotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// Reads on in the open folder until a matching entry could be filled.
bool NextMatch(PosixSearch& search, FoundEntry& entry) {
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(search.dir);
        if (found == nullptr) {
            if (errno != 0) entry.error = true;
            return false;
        }
        if (MatchMask(search.pattern, found->d_name) && FillEntry(search, found->d_name, entry))
            return true;
    }
}

std::unique_ptr<PosixSearch> StartSearch(std::string_view name, std::u16string_view wideName) {
    const size_t zero = name.find('\0');
    if (zero != name.npos) name = name.substr(0, zero);
    std::string text(name);
    if (text.empty()) {
        char converted[kFileNameBufferSize];
        if (!SystemWideToAnsi(wideName, converted) || converted[0] == 0) return nullptr;
        text = converted;
    }
    auto search = std::make_unique<PosixSearch>();
    const size_t slash = text.find_last_of("\\/");
    search->folderPrefix = slash == text.npos ? std::string() : text.substr(0, slash + 1);
    search->pattern = slash == text.npos ? text : text.substr(slash + 1);
    search->folderPath = search->folderPrefix.empty() ? "." : ToSystemPath(search->folderPrefix);
    return search;
}

}  // namespace

bool SearchStep(void*& search, std::string_view name, std::u16string_view wideName,
                FoundEntry& entry) {
    if (search != nullptr) {
        auto* state = static_cast<PosixSearch*>(search);
        return state->dir != nullptr && NextMatch(*state, entry);
    }
    std::unique_ptr<PosixSearch> state = StartSearch(name, wideName);
    if (state == nullptr || state->pattern.empty()) return false;
    if (state->pattern.find_first_of("*?") == std::string::npos) {
        // One name: look it up directly.
        if (!FillEntry(*state, state->pattern.c_str(), entry)) {
            if (!NotFound(errno)) entry.error = true;
            return false;
        }
        search = state.release();
        return true;
    }
    state->dir = ::opendir(state->folderPath.c_str());
    if (state->dir == nullptr) {
        if (!NotFound(errno)) entry.error = true;
        return false;
    }
    if (!NextMatch(*state, entry)) return false;
    search = state.release();
    return true;
}

void EndSearch(void* search) {
    // Takes back the ownership that SearchStep handed out.
    std::unique_ptr<PosixSearch> state(static_cast<PosixSearch*>(search));
}

}  // namespace kez
