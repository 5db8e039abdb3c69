// Folders below the destination reached through descriptors: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, otherwise one
// openat(O_NOFOLLOW | O_DIRECTORY) per part; everything else relative to the folder's
// descriptor (mkdirat, renameat, unlinkat, symlinkat, fchmod, futimens).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dest_folder.h"
#include "platform/file_handle.h"
#include "platform/posix/file_posix_names.h"

namespace kez {
namespace {

// O_NOFOLLOW together with O_DIRECTORY makes an open fail when the part is a symbolic link, so
// each step of the walk refuses a link instead of following it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Repeats openat only while a signal interrupts it (EINTR); any other failure comes back as a
// negative descriptor with errno left for the caller to inspect. `mode` matters only when `flags`
// hold O_CREAT.
int OpenRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One part of a relative name: not empty, not "." (those are skipped), never "..".
bool ValidPart(std::string_view part) { return part != ".."; }

// The permission bits for `mode`: the umask is read once (reading it means setting it).
mode_t Permissions(uint32_t mode, mode_t keep) {
    // The umask can only be read by setting it, so it is set to 022 and put back at once; the
    // static initialiser does this a single time per process.
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    static const bool superuser = ::geteuid() == 0;
    mode_t wanted = static_cast<mode_t>(mode) & keep;
    // Example: mode 0775 with keep 01777 and a umask of 022 gives 0755 for an ordinary user and
    // 0775 for the superuser, whose bits are not masked.
    if (!superuser) wanted &= ~mask;
    return wanted;
}

#if defined(__linux__) && defined(SYS_openat2)
// Set once the kernel reports that openat2 is not there (ENOSYS) or refuses it (EPERM); later
// calls go straight to the part-by-part walk. Relaxed order suffices because the flag only chooses
// a path.
std::atomic<bool> openat2Missing{false};

// The whole relative folder name in one call that cannot leave `root` nor pass a link.
// -2 when the kernel does not have the call.
int OpenBeneath(int root, const std::string& path) {
    // -2 stands apart from the -1 of a failed open so the caller can tell "no such call" from a
    // refusal.
    if (openat2Missing.load(std::memory_order_relaxed)) return -2;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    // ENOSYS and EPERM are taken as "call not usable" rather than as a refusal of this name.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        openat2Missing.store(true, std::memory_order_relaxed);
        return -2;
    }
    return fd;
}
#endif

// The name of one part, in the system's form; empty when it cannot be converted.
std::string LeafName(std::string_view leaf, std::u16string_view wideLeaf) {
    std::string name = SystemName(leaf, wideLeaf);
    // A single part must name an entry inside this folder, so a slash, "." or ".." gives the empty
    // string, which every caller treats as a failure, as it does a name SystemName cannot convert.
    if (name.find('/') != name.npos || name == ".." || name == ".") return {};
    return name;
}

// The signal-time record of the temporary file being written.
volatile sig_atomic_t pendingFolder = -1;
// 64 bytes hold every name CreateTemporary makes: ".kez", 16 hex digits, at most 8 more and
// ".part" come to 33 characters.
char pendingLeaf[64];

}  // namespace

bool RandomBytes(std::span<uint8_t> out) {
    // `done` is shared by both sources, so /dev/urandom only fills what getrandom left; false when
    // neither fills the whole span.
    size_t done = 0;
#if defined(__linux__)
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == out.size()) return true;
#endif
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == out.size();
}

void FolderHandle::Close() {
    // Safe to call twice: the handle is reset to kInvalid after the descriptor is closed.
    if (handle_ != kInvalid) ::close(Fd(handle_));
    handle_ = kInvalid;
}

bool FolderHandle::OpenDestination(std::string_view name, std::u16string_view wideName) {
    Close();
    std::string path = SystemName(name, wideName);
    // An empty name means the current folder. The destination itself is opened without O_NOFOLLOW;
    // only parts opened below it through OpenBelow are checked for links.
    if (path.empty()) path = ".";
    const int fd = OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool FolderHandle::OpenBelow(const FolderHandle& root, std::string_view relative,
                             std::u16string_view wideRelative, bool create, bool* createdAny) {
    Close();
    stoppedAtLink_ = false;
    if (!root.IsOpen()) {
        errno = EBADF;
        return false;
    }
    const std::string path = SystemName(relative, wideRelative);
    // SystemName gives an empty string for a name it cannot convert; that case is reported as
    // ENAMETOOLONG, while a truly empty relative name opens the root itself.
    if (path.empty() && (!relative.empty() || !wideRelative.empty())) {
        errno = ENAMETOOLONG;
        return false;
    }
    // An absolute name would ignore the root descriptor in openat, so it is refused.
    if (!path.empty() && path[0] == '/') {
        errno = EPERM;
        return false;
    }
#if defined(__linux__) && defined(SYS_openat2)
    if (!path.empty()) {
        const int fd = OpenBeneath(Fd(root.handle_), path);
        if (fd >= 0) {
            handle_ = fd;
            return true;
        }
        // A missing part is made on the walk below; any other refusal (a link, a file,
        // a climb) stands.
        if (fd != -2 && !(errno == ENOENT && create)) {
            // RESOLVE_NO_SYMLINKS refuses a link with ELOOP, RESOLVE_BENEATH a climb
            // out with EXDEV.
            stoppedAtLink_ = errno == ELOOP || errno == EXDEV;
            return false;
        }
    }
#endif
    // The walk works on its own descriptor of the root, opened through ".", so closing `current`
    // never closes the root's handle.
    int current = OpenRetrying(Fd(root.handle_), ".", kFolderFlags);
    if (current < 0) return false;
    size_t start = 0;
    // The `<=` lets a path without a trailing slash yield its last part; "a//b/" gives the parts
    // "a", "", "b", "", and the empty ones are skipped. An empty path leaves a fresh descriptor of
    // the root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == path.npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (!ValidPart(part)) {
            ::close(current);
            errno = EPERM;
            return false;
        }
        int next = OpenRetrying(current, part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // A part made meanwhile by someone else (EEXIST) is not an error; the reopen below
            // decides whether it is a usable folder.
            if (::mkdirat(current, part.c_str(), 0777) == 0) {
                if (createdAny != nullptr) *createdAny = true;
            } else if (errno != EEXIST) {
                const int error = errno;
                ::close(current);
                errno = error;
                return false;
            }
            next = OpenRetrying(current, part.c_str(), kFolderFlags);
        }
        // errno is saved before fstatat can change it.
        const int error = errno;
        if (next < 0) {
            struct stat st{};
            // A link at this step is reported as ELOOP with stoppedAtLink_ set, whatever error the
            // open itself gave.
            stoppedAtLink_ = ::fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISLNK(st.st_mode);
            ::close(current);
            errno = stoppedAtLink_ ? ELOOP : error;
            return false;
        }
        ::close(current);
        current = next;
    }
    handle_ = current;
    return true;
}

EntryKind FolderHandle::Kind(std::string_view leaf, std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW reports a link as kLink instead of the kind of its target; a name that
    // cannot be converted or does not exist gives kNone.
    if (name.empty() || ::fstatat(Fd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::kNone;
    }
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    return EntryKind::kOther;
}

intptr_t FolderHandle::CreateTemporary(std::span<char> leafOut) const {
    // A random part drawn once per run and a count: names nobody can guess ahead, without
    // a call to the random source per file. A name found taken draws anew.
    static uint64_t base = 0;
    static uint32_t count = 0;
    for (int attempt = 0; attempt < 8; attempt++) {
        // `base |= 1` keeps a drawn base non-zero, so zero means "not drawn yet"; a retry after
        // EEXIST draws a new base. Eight attempts at most.
        if (base == 0 || attempt > 0) {
            uint8_t random[8];
            if (!RandomBytes(random)) return kInvalid;
            std::memcpy(&base, random, sizeof base);
            base |= 1;
        }
        char name[48];
        // Example: count 0 gives ".kez" + 16 hex digits of base + "0.part". O_EXCL and O_NOFOLLOW
        // below make the open fail on any existing entry, link included.
        std::snprintf(name, sizeof name, ".kez%016llx%x.part", static_cast<unsigned long long>(base), count++);
        const int fd = OpenRetrying(Fd(handle_), name,
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const size_t length = std::strlen(name);
            // When the name does not fit `leafOut` the new file is removed again so no nameless
            // temporary stays behind.
            if (length >= leafOut.size()) {
                ::unlinkat(Fd(handle_), name, 0);
                ::close(fd);
                return kInvalid;
            }
            std::memcpy(leafOut.data(), name, length + 1);
            return fd;
        }
        if (errno != EEXIST) return kInvalid;
    }
    return kInvalid;
}

bool FolderHandle::MoveInto(std::string_view from, std::string_view to, std::u16string_view wideTo,
                            bool replace) const {
    const std::string source = LeafName(from, {});
    const std::string target = LeafName(to, wideTo);
    if (source.empty() || target.empty()) {
        errno = EINVAL;
        return false;
    }
    if (replace) {
        // A folder is never replaced by a file (rename would take an empty one).
        struct stat st{};
        // Checked without following links, so a link to a folder is replaced like a file.
        if (::fstatat(Fd(handle_), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return ::renameat(Fd(handle_), source.c_str(), Fd(handle_), target.c_str()) == 0;
    }
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
    // RENAME_NOREPLACE makes the move fail with EEXIST when the target name is taken; EINVAL,
    // ENOSYS or EPERM mean the kernel or file system does not offer it, and the link-then-unlink
    // way below is used.
    if (::syscall(SYS_renameat2, Fd(handle_), source.c_str(), Fd(handle_), target.c_str(), kNoReplace) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM) return false;
#endif
    // Without an atomic form: a new link under the target name fails when it is taken,
    // then the temporary name goes.
    if (::linkat(Fd(handle_), source.c_str(), Fd(handle_), target.c_str(), 0) != 0) return false;
    ::unlinkat(Fd(handle_), source.c_str(), 0);
    return true;
}

bool RemoveInFolder(intptr_t folder, std::string_view leaf) {
    const std::string name = LeafName(leaf, {});
    // Works on a raw descriptor such as the one recorded with SetPendingTemporary; a negative one
    // gives false.
    return folder >= 0 && !name.empty() && ::unlinkat(Fd(folder), name.c_str(), 0) == 0;
}

bool FolderHandle::Remove(std::string_view leaf, std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    return !name.empty() && ::unlinkat(Fd(handle_), name.c_str(), 0) == 0;
}

bool FolderHandle::RemoveFolder(std::string_view leaf, std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    return !name.empty() && ::unlinkat(Fd(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

bool RemoveTreeAt(int parent, const char* name, int depth) {
    // Folders nested deeper than 256 levels are not removed, which bounds the recursion.
    if (depth > 256) return false;
    const int fd = OpenRetrying(parent, name, kFolderFlags);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    // All names are gathered before anything is removed, so removals do not disturb the directory
    // stream.
    std::vector<std::string> children;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) children.emplace_back(e->d_name);
    }
    for (const std::string& child : children) {
        struct stat st{};
        // Not following links, a link to a folder is unlinked and never descended into. Failures
        // on children are ignored; the final rmdir then fails and reports false.
        if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            RemoveTreeAt(fd, child.c_str(), depth + 1);
        } else {
            ::unlinkat(fd, child.c_str(), 0);
        }
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool FolderHandle::RemoveTree(std::string_view leaf, std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    return !name.empty() && RemoveTreeAt(Fd(handle_), name.c_str(), 0);
}

FolderMade FolderHandle::MakeFolder(std::string_view leaf, std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    if (name.empty()) {
        errno = EINVAL;
        return FolderMade::kFailed;
    }
    if (::mkdirat(Fd(handle_), name.c_str(), 0777) == 0) return FolderMade::kCreated;
    if (errno != EEXIST) return FolderMade::kFailed;
    struct stat st{};
    // Only a real folder (not a link to one) counts as kExisted; a file or link under the name
    // gives kFailed with errno EEXIST.
    if (::fstatat(Fd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return FolderMade::kExisted;
    }
    errno = EEXIST;
    return FolderMade::kFailed;
}

bool FolderHandle::MakeLink(std::string_view target, std::string_view leaf,
                            std::u16string_view wideLeaf) const {
    const std::string name = LeafName(leaf, wideLeaf);
    // An embedded zero would cut the target at c_str, so it is refused; otherwise the target text
    // is written as given.
    if (name.empty() || target.empty() || target.find('\0') != target.npos) {
        errno = EINVAL;
        return false;
    }
    return ::symlinkat(std::string(target).c_str(), Fd(handle_), name.c_str()) == 0;
}

bool FolderHandle::SetLinkTime(std::string_view leaf, std::u16string_view wideLeaf,
                               const TimeRecord& mtime) const {
    const std::string name = LeafName(leaf, wideLeaf);
    uint64_t m = 0;
    // A year of 0 means no time; here that is a failure, whereas SetTime treats it as nothing to
    // do and returns true.
    if (name.empty() || mtime.year == 0 || !ToFileTime(mtime, m)) return false;
    timespec times[2];
    times[0] = FileTimeToTimespec(nullptr);
    times[1] = FileTimeToTimespec(&m);
    // AT_SYMLINK_NOFOLLOW sets the time of the link itself, not of what it points to.
    return ::utimensat(Fd(handle_), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderHandle::SetTime(const TimeRecord* mtime) const {
    uint64_t m = 0;
    if (mtime == nullptr || mtime->year == 0 || !ToFileTime(*mtime, m)) return true;
    timespec times[2];
    times[0] = FileTimeToTimespec(nullptr);
    times[1] = FileTimeToTimespec(&m);
    return ::futimens(Fd(handle_), times) == 0;
}

bool FolderHandle::SetMode(uint32_t mode) const {
    // The sticky bit restricts who may remove entries and is kept; set-user-ID and
    // set-group-ID would hand rights on and are not.
    const mode_t wanted = Permissions(mode, 01777);
    struct stat st{};
    if (::fstat(Fd(handle_), &st) != 0) return false;
    // fchmod is skipped when the bits already match. Example: mode 04755 keeps 0755 (less the
    // umask for an ordinary user).
    return (st.st_mode & 07777) == wanted || ::fchmod(Fd(handle_), wanted) == 0;
}

bool FolderHandle::SetAttributes(uint32_t attributes) const {
    struct stat st{};
    if (::fstat(Fd(handle_), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only clears every write bit; otherwise only the owner's write bit is added. Example:
    // 0775 read-only gives 0555; 0555 not read-only gives 0755.
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    return mode == (st.st_mode & 07777) || ::fchmod(Fd(handle_), mode) == 0;
}

void UseFolderWalkForTest(bool walk) {
#if defined(__linux__) && defined(SYS_openat2)
    // true forces the part-by-part walk; false lets openat2 be tried again.
    openat2Missing.store(walk, std::memory_order_relaxed);
#else
    (void)walk;
#endif
}

// No security data is read on POSIX; the result is always 0 bytes.
size_t FolderHandle::ReadSecurity(std::string_view, std::span<uint8_t>) const { return 0; }

void SetPendingTemporary(intptr_t folder, std::string_view leaf) {
    // The folder is cleared first and set last, so a signal arriving while the leaf is copied
    // finds -1 and removes nothing; a leaf of 64 bytes or more is not recorded at all.
    pendingFolder = -1;
    if (leaf.size() >= sizeof pendingLeaf) return;
    std::memcpy(pendingLeaf, leaf.data(), leaf.size());
    pendingLeaf[leaf.size()] = 0;
    pendingFolder = static_cast<sig_atomic_t>(folder);
}

void ClearPendingTemporary() { pendingFolder = -1; }

// Called from signal handlers: only async-signal-safe calls.
void RemovePendingTemporaryNow() {
    // The folder is read once so the test and the unlink use the same value; unlinkat is
    // async-signal-safe.
    const int folder = pendingFolder;
    if (folder >= 0) ::unlinkat(folder, pendingLeaf, 0);
    pendingFolder = -1;
}

}  // namespace kez
