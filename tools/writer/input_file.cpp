/*
 * Implements InputFile and two path helpers, with one version for Windows and one for Unix.
 * Windows reads through a stdio FILE opened in binary mode and ignores the link flag. Unix opens a
 * raw descriptor that is read-only, non-blocking, close-on-exec and, on request, not following
 * links, then clears non-blocking once fstat shows a regular file. Open closes any earlier file
 * first, and the destructor calls Close.
 */
#include "writer/input_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kez {

InputFile::~InputFile() { Close(); }

#ifdef _WIN32

bool ModificationTime(const std::filesystem::path& path, bool /*followLink*/, int64_t& nanoseconds) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return false;
    // Converts the file clock to the system clock so the count runs from the 1970 epoch.
    const auto sys = std::chrono::file_clock::to_sys(time);
    nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    return true;
}

bool MakeExecutable(const std::filesystem::path&) { return true; }

bool InputFile::Open(const std::filesystem::path& path, bool /*followLink*/, std::string& error) {
    Close();
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    file_ = file;
    return true;
}

int64_t InputFile::Read(std::span<uint8_t> buffer, std::string& error) {
    FILE* file = static_cast<FILE*>(file_);
    // A single fread can return fewer bytes than asked; -1 comes only when nothing was read and
    // the stream's error flag is set.
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0 && std::ferror(file)) {
        error = std::strerror(errno);
        return -1;
    }
    return static_cast<int64_t>(n);
}

bool InputFile::Rewind() { return file_ != nullptr && std::fseek(static_cast<FILE*>(file_), 0, SEEK_SET) == 0; }

bool InputFile::State(uint64_t& size, int64_t& mtimeNs) const {
    if (file_ == nullptr) return false;
    struct _stat64 st {};
    if (::_fstat64(::_fileno(static_cast<FILE*>(file_)), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    // Only whole seconds are available here, so the sub-second part is always 0.
    mtimeNs = static_cast<int64_t>(st.st_mtime) * 1000000000;
    return true;
}

void InputFile::Close() {
    if (file_ != nullptr) std::fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
}

#else

bool ModificationTime(const std::filesystem::path& path, bool followLink, int64_t& nanoseconds) {
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    // Seconds and nanoseconds are combined, e.g. tv_sec 2 and tv_nsec 5 give 2000000005.
    nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool MakeExecutable(const std::filesystem::path& path) {
    // The umask can only be read by setting it, so it is put back at once. Example: mask 022 gives
    // mode 0777 & ~022 = 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::chmod(path.c_str(), 0777 & ~mask) == 0;
}

bool InputFile::Open(const std::filesystem::path& path, bool followLink, std::string& error) {
    Close();
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLink) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // fstat checks the descriptor that was actually opened, not the path, so a swap after open
    // cannot pass.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "no longer a regular file";
        ::close(fd);
        return false;
    }
    // Regular files never block; the flag only kept the open from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    fd_ = fd;
    return true;
}

int64_t InputFile::Read(std::span<uint8_t> buffer, std::string& error) {
    // Loops until the buffer is full or the file ends, retrying EINTR, so a short count means end
    // of file.
    size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd_, buffer.data() + total, buffer.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return -1;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(total);
}

// False on a closed file or when the seek fails.
bool InputFile::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

bool InputFile::State(uint64_t& size, int64_t& mtimeNs) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Resetting to -1 makes a second Close, or the destructor after Close, do nothing.
void InputFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

#endif

}  // namespace kez
