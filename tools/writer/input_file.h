// Reading one input file in pieces. Opening never blocks: on Unix the file is opened
// without following a link and without waiting, and it must still be a regular file
// (a FIFO put in its place after the folder was read is refused, not waited on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kez {

// The modification time of `path` in nanoseconds since 1970 (of a link itself unless
// `followLink`); false when it cannot be read.
bool ModificationTime(const std::filesystem::path& path, bool followLink, int64_t& nanoseconds);

// Gives `path` the execute bits a new program gets (0777 less the umask; read and write
// as the umask allows). False when the mode cannot be set. Nothing to do on Windows.
bool MakeExecutable(const std::filesystem::path& path);

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with the system's reason in `error` when the file cannot be read.
    bool Open(const std::filesystem::path& path, bool followLink, std::string& error);
    // Reads up to buffer.size() bytes; 0 at the end, -1 on a read error (reason in
    // `error`).
    int64_t Read(std::span<uint8_t> buffer, std::string& error);
    // Back to the first byte.
    bool Rewind();
    // The open file's size and modification time (nanoseconds since 1970) now; false
    // when they cannot be read. Compared before and after reading, they tell whether
    // the file changed meanwhile.
    bool State(uint64_t& size, int64_t& mtimeNs) const;
    void Close();

private:
#ifdef _WIN32
    void* file_ = nullptr;  // FILE*
#else
    int fd_ = -1;
#endif
};

}  // namespace kez
