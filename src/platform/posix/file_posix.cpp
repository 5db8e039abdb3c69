// POSIX file calls behind FileHandle and the name operations. Only code that works on
// every Unix belongs here. Names reach the system through SystemName, which picks the
// form by the name rule and maps "\" to "/".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/charset.h"
#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/file_handle_calls.h"
#include "platform/posix/file_posix_names.h"
#include "platform/system_path.h"

namespace kez {

std::string ToSystemPath(std::string_view name) {
    const size_t zero = name.find('\0');
    if (zero != name.npos) name = name.substr(0, zero);
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string SystemName(std::string_view name, std::u16string_view wideName) {
    const size_t zero = wideName.find(u'\0');
    if (zero != wideName.npos) wideName = wideName.substr(0, zero);
    if (wideName.empty()) {
        const size_t end = name.find('\0');
        if (end != name.npos) name = name.substr(0, end);
        return name.size() < kFileNameBufferSize ? ToSystemPath(name) : std::string();
    }
    if (wideName.size() >= kFileNameBufferSize) return {};
    char16_t wide[kFileNameBufferSize];
    wideName.copy(wide, wideName.size());
    wide[wideName.size()] = 0;
    // Up to three bytes per unit (a surrogate pair gives four bytes for two units).
    std::string utf8(wideName.size() * 3 + 1, '\0');
    if (!WideToAnsi(wide, utf8)) return {};
    return ToSystemPath(utf8.c_str());
}

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

intptr_t OpenNative(std::string_view name, std::u16string_view wideName, bool update,
                    bool /*shareWrite: POSIX files are not locked against others*/) {
    const std::string path = SystemName(name, wideName);
    if (path.empty()) {
        errno = ENOENT;
        return FileHandle::kInvalidHandle;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FileHandle::kInvalidHandle;
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A folder opens for reading here but not on Windows; a file is wanted.
        ::close(fd);
        errno = EISDIR;
        return FileHandle::kInvalidHandle;
    }
    return fd;
}

intptr_t CreateNative(std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    if (path.empty()) {
        errno = ENOENT;
        return FileHandle::kInvalidHandle;
    }
    int fd;
    do {
        // Never through a link standing under the name: output goes where it is named.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? FileHandle::kInvalidHandle : fd;
}

intptr_t CreateNewNative(std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    if (path.empty()) {
        errno = ENOENT;
        return FileHandle::kInvalidHandle;
    }
    // O_EXCL fails on anything standing under the name, a link of any kind too.
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = -1;
#if defined(__linux__) && defined(SYS_openat2)
    // One call that also refuses to pass through a link anywhere on the way, instead
    // of a look at every folder part first (and without the gap between the two).
    static std::atomic<bool> unavailable{false};
    if (!unavailable.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFlags;
        how.mode = 0666;
        how.resolve = RESOLVE_NO_SYMLINKS;
        do {
            fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return fd;
        // Older kernels, and sandboxes that refuse calls they do not know.
        if (errno != ENOSYS && errno != EPERM) return FileHandle::kInvalidHandle;
        unavailable.store(true, std::memory_order_relaxed);
    }
#endif
    if (PathCrossesLink(name, wideName)) {
        errno = ELOOP;
        return FileHandle::kInvalidHandle;
    }
    do {
        fd = ::open(path.c_str(), kFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? FileHandle::kInvalidHandle : fd;
}

bool CloseNative(intptr_t handle) {
    // After EINTR the descriptor is gone on Linux; closing again could hit another file.
    return ::close(Fd(handle)) == 0 || errno == EINTR;
}

bool ReadNative(intptr_t handle, void* buffer, uint32_t size, uint32_t* done) {
    ssize_t n;
    do {
        n = ::read(Fd(handle), buffer, size);
    } while (n < 0 && errno == EINTR);
    *done = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n >= 0;
}

bool WriteNative(intptr_t handle, const void* data, uint32_t size, uint32_t* done) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(Fd(handle), bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            *done = written;
            return false;
        }
        written += static_cast<uint32_t>(n);
    }
    *done = written;
    return true;
}

bool SeekNative(intptr_t handle, int64_t offset, int origin, int64_t* position) {
    const int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    const off_t result = ::lseek(Fd(handle), static_cast<off_t>(offset), whence);
    if (result < 0) return false;
    *position = static_cast<int64_t>(result);
    return true;
}

bool TruncateNative(intptr_t handle) {
    const off_t here = ::lseek(Fd(handle), 0, SEEK_CUR);
    return here >= 0 && ::ftruncate(Fd(handle), here) == 0;
}

bool SetTimesNative(intptr_t handle, const uint64_t* mtime, const uint64_t* /*ctime*/,
                    const uint64_t* atime) {
    timespec times[2];
    times[0] = FileTimeToTimespec(atime);
    times[1] = FileTimeToTimespec(mtime);
    return ::futimens(Fd(handle), times) == 0;
}

FileKind KindNative(intptr_t handle) {
    struct stat st{};
    if (fstat(Fd(handle), &st) != 0) return FileKind::kUnknown;
    if (S_ISCHR(st.st_mode)) return FileKind::kCharacter;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileKind::kPipe;
    return FileKind::kDisk;
}

constexpr FileSystemCalls kNativeCalls = {
    OpenNative,  CreateNative,   CloseNative,    ReadNative, WriteNative,
    SeekNative, TruncateNative, SetTimesNative, KindNative, CreateNewNative, nullptr,
};

// The permission bits WriteUnixMode gives for `mode`. The umask and the user are read
// once: reading the umask means setting it (it is put back at once), and the module
// never changes either while it runs.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

mode_t PermissionsFor(uint32_t mode) {
    const mode_t mask = ProcessUmask();
    static const bool superuser = ::geteuid() == 0;
    mode_t wanted = static_cast<mode_t>(mode) & 0777;
    if (!superuser) wanted &= ~mask;
    return wanted;
}

}  // namespace

timespec FileTimeToTimespec(const uint64_t* fileTime) {
    timespec ts{};
    if (fileTime == nullptr) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    const int64_t ticks = static_cast<int64_t>(*fileTime - kUnixEpochFileTime);
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    if (rest < 0) {  // before 1970: keep the nanoseconds positive
        rest += 10000000;
        seconds--;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

const FileSystemCalls& NativeFileSystemCalls() { return kNativeCalls; }

uint32_t AttributesOfStat(const struct stat& st) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
    return attributes != 0 ? attributes : kAttrNormal;
}

bool NamesDevice(std::string_view) { return false; }

bool PathExists(std::string_view name, std::u16string_view wideName) {
    return ReadAttributes(name, wideName) != kInvalidAttributes;
}

uint32_t ReadAttributes(std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return kInvalidAttributes;
    return AttributesOfStat(st);
}

uint32_t ReadEntryAttributes(std::string_view name, bool& isLink) {
    const std::string path = SystemName(name, {});
    struct stat st{};
    isLink = false;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return kInvalidAttributes;
    if (S_ISLNK(st.st_mode)) {
        isLink = true;
        if (::stat(path.c_str(), &st) != 0) return kInvalidAttributes;
    }
    return AttributesOfStat(st);
}

bool WriteAttributes(std::string_view name, std::u16string_view wideName, uint32_t attributes) {
    const std::string path = SystemName(name, wideName);
    struct stat st{};
    // chmod would change a link's target: a link is left as it is.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    return mode == (st.st_mode & 07777) || ::chmod(path.c_str(), mode) == 0;
}

bool RemoveFile(std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

void SetTimesByName(std::string_view name, const TimeRecord* mtime, const TimeRecord* ctime,
                    const TimeRecord* atime) {
    (void)ctime;  // POSIX keeps no settable creation time
    const std::string path = SystemName(name, {});
    if (path.empty()) return;
    uint64_t m = 0, a = 0;
    const bool hasM = mtime != nullptr && mtime->year != 0 && ToFileTime(*mtime, m);
    const bool hasA = atime != nullptr && atime->year != 0 && ToFileTime(*atime, a);
    if (!hasM && !hasA) return;
    // The owner may set times whatever the permission bits say, so the read-only
    // dance of other systems is not needed here.
    timespec times[2];
    times[0] = FileTimeToTimespec(hasA ? &a : nullptr);
    times[1] = FileTimeToTimespec(hasM ? &m : nullptr);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool KeepsUnixMetadata() { return true; }

bool FolderTakesNewEntries(std::string_view folder) {
    const std::string path = folder.empty() ? std::string(".") : SystemName(folder, {});
    return !path.empty() && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsSymbolicLink(std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    struct stat st{};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool PathCrossesLink(std::string_view name, std::u16string_view wideName) {
    std::string path = SystemName(name, wideName);
    // Each folder part in turn, from the first: "a", "a/b", ... (a leading "/" belongs
    // to the first part).
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        path[slash] = 0;
        struct stat st{};
        const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        path[slash] = '/';
        if (link) return true;
    }
    return false;
}

bool MakeSymbolicLink(std::string_view target, std::string_view name, std::u16string_view wideName) {
    const std::string path = SystemName(name, wideName);
    if (path.empty() || target.empty() || target.find('\0') != target.npos) {
        errno = EINVAL;
        return false;
    }
    return ::symlink(std::string(target).c_str(), path.c_str()) == 0;
}

bool WriteUnixMode(std::string_view name, std::u16string_view wideName, uint32_t mode) {
    const std::string path = SystemName(name, wideName);
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return ::chmod(path.c_str(), PermissionsFor(mode)) == 0;
}

bool SetUnixModeNative(intptr_t handle, uint32_t mode) {
    const mode_t wanted = PermissionsFor(mode);
    struct stat st{};
    if (fstat(Fd(handle), &st) != 0) return false;
    // Set-user-ID, set-group-ID and sticky bits are never kept, so they count as a
    // difference too.
    return (st.st_mode & 07777) == wanted || ::fchmod(Fd(handle), wanted) == 0;
}

bool SetCreatedModeNative(intptr_t handle, uint32_t mode) {
    return ::fchmod(Fd(handle), PermissionsFor(mode)) == 0;
}

bool SetCreatedAttributesNative(intptr_t handle, uint32_t attributes) {
    // What creating the file with 0666 would have given it.
    mode_t wanted = 0666 & ~ProcessUmask();
    if (attributes & kAttrReadOnly) wanted &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return ::fchmod(Fd(handle), wanted) == 0;
}

bool ReservesFileSpace() { return false; }

}  // namespace kez
