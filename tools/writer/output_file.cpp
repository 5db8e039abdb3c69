/*
 * Creates a uniquely named temporary file beside a target, then renames it over that target.
 * CreateTempBeside tries random names until an exclusive create succeeds and wraps the descriptor
 * in a stdio stream for writing. It returns the name through tempPath, and a caller hands that
 * name to ReplaceWith to swap the file into place.
 */
#include "writer/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kez {

namespace {

// The file descriptor of a file created under `path` that did not exist; -1 with errno.
int CreateExclusive(const std::filesystem::path& path, bool executable) {
#ifdef _WIN32
    (void)executable;
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL fails if the name exists, and O_NOFOLLOW refuses a symlink in the last component; the
    // mode is further reduced by the umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                  executable ? 0777 : 0666);
#endif
}

FILE* OpenStream(int fd) {
#ifdef _WIN32
    return ::_fdopen(fd, "wb");
#else
    return ::fdopen(fd, "wb");
#endif
}

void CloseDescriptor(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

FILE* CreateTempBeside(const std::filesystem::path& target, bool executable, std::filesystem::path& tempPath,
                       std::string& error) {
    const std::filesystem::path folder = target.parent_path();
    const std::string leaf = target.filename().string();
    std::random_device device;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + leaf + ".";
        uint64_t value = (static_cast<uint64_t>(device()) << 32) | device();
        // Eight base-36 digits, taken from the low end: for example, value 37 gives '1', then '1',
        // then six '0's.
        for (int i = 0; i < 8; ++i, value /= 36) name += kDigits[value % 36];
        name += ".kezpack-tmp";
        // A target with no folder part yields a name relative to the current directory.
        const std::filesystem::path candidate = folder.empty() ? std::filesystem::path(name) : folder / name;
        const int fd = CreateExclusive(candidate, executable);
        if (fd < 0) {
            // A taken name just costs one attempt; any other error ends the search at once.
            if (errno == EEXIST) continue;
            error = std::strerror(errno);
            return nullptr;
        }
        FILE* file = OpenStream(fd);
        if (file == nullptr) {
            error = std::strerror(errno);
            // fdopen failed, so the descriptor is still ours to close, and the file just created
            // is removed.
            CloseDescriptor(fd);
            std::error_code ec;
            std::filesystem::remove(candidate, ec);
            return nullptr;
        }
        tempPath = candidate;
        return file;
    }
    error = "no free temporary name";
    return nullptr;
}

bool ReplaceWith(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error) {
    std::error_code ec;
    // std::filesystem::rename replaces an existing target.
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace kez
