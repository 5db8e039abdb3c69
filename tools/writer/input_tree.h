// Walking the files and folders given to the packer: what is stored, under which name,
// with which Unix mode, and what is passed over (with the reason, for the user).
//
// Names are taken byte for byte as the system gives them. Inside the archive they are
// 16-bit names with "\" between the parts; a byte that is not part of valid UTF-8 is
// kept as the lone surrogate U+DC80 + byte (0x80..0xFF), so a reader can write the same
// bytes back. A part holding "\" cannot be stored (the archive separates parts with it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_format.h"

namespace kez {


enum class InputKind { kFile, kFolder, kLink };

// One file, folder or symbolic link to store.
struct InputItem {
    std::filesystem::path path;      // where it is read
    std::u16string archiveName;      // name inside the archive ("\" separators)
    InputKind kind = InputKind::kFile;
    uint32_t mode = 0;               // Unix type and permission bits; 0 where unknown
    uint64_t size = 0;               // file size when scanned (link: target length)
    std::string linkTarget;          // links: the target as the system gives it (bytes)
};

struct ScanOptions {
    bool followLinks = false;        // store what links point to instead of the links
    // Files that are never packed: the archive being written and its volumes (any
    // spelling of their paths; they are compared after resolving links).
    std::vector<std::filesystem::path> outputs;
};

struct ScanResult {
    std::vector<InputItem> items;
    std::vector<std::string> skipped;  // one line per item passed over, with the reason
    // One line per name that differs from an earlier one only in case (both are kept).
    std::vector<std::string> warnings;
    // Files met under a further name of a file already found (hard links): each is
    // stored again as a copy.
    uint64_t hardLinkCopies = 0;
    std::string error;                 // a fatal problem (an input that does not exist)
};

// Collects `inputs` in order: a folder is stored with its name and its contents below
// it; a folder given with a trailing "/" (or "\", or as ".") stores its contents only.
// Children are taken in byte order of their names. FIFOs, sockets and devices are never
// opened; unreadable folders, names with "\" or longer than 1023 characters, duplicate
// names, link loops (with `followLinks`) and the outputs themselves are passed over and
// listed in `skipped`. Names that differ from an earlier one only in case are kept and
// listed in `warnings`.
ScanResult ScanInputs(const std::vector<std::string>& inputs, const ScanOptions& options);

// The archive name of one name part (native bytes on Unix): UTF-8 decoded, bytes that
// do not form valid UTF-8 kept as U+DC80 + byte.
std::u16string NamePartToArchive(std::string_view bytes);

// A path for messages: the native bytes (Unix) or UTF-8 (Windows).
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace kez
