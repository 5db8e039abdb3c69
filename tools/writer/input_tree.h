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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
    uint64_t size = 0;               // links: the target's length (files: 0, their size is taken when read)
    std::string linkTarget;          // links: the target as the system gives it (bytes)
};

// The items of a scan, kept compact for trees of millions of entries: one small record
// per item with its folder's index, its own name part in one shared store, and nothing
// else. Paths and archive names are built when an item is asked for. Read-only once
// the scan is over, so several threads may read it at once.
class InputList {
public:
    InputList() = default;
    InputList(InputList&&) = default;
    InputList& operator=(InputList&&) = default;

    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    // The whole item: path, archive name, link target.
    InputItem operator[](size_t index) const;
    InputKind Kind(size_t index) const { return static_cast<InputKind>(nodes_[index].kind); }
    // The sizes of the files (as scanned) and link targets together.
    uint64_t TotalSize() const { return totalSize_; }
    std::u16string ArchiveName(size_t index) const;
    std::filesystem::path Path(size_t index) const;

    // --- Building (the scan) ---
    // Where an item lies: in an item that is a folder (its index), or at the top, given
    // by input `root` itself or found in the folder `root` names.
    static uint32_t InFolder(size_t index) { return static_cast<uint32_t>(index); }
    static uint32_t TopInput(size_t root) { return kTopInput | static_cast<uint32_t>(root); }
    static uint32_t InRootFolder(size_t root) { return kInRoot | static_cast<uint32_t>(root); }
    size_t AddRoot(std::filesystem::path path);
    // `leaf`: the native name part (for a top input, the part its archive name is made of).
    size_t Add(uint32_t where, const std::filesystem::path::string_type& leaf, InputKind kind, uint32_t mode,
               uint64_t size, std::string linkTarget);
    // Takes back the item added last.
    void RemoveLast();

private:
    static constexpr uint32_t kTopInput = 0x80000000u;
    static constexpr uint32_t kInRoot = 0x40000000u;
    static constexpr uint32_t kIndexMask = 0x3FFFFFFFu;
    using Unit = std::filesystem::path::value_type;
    static constexpr size_t kChunkUnits = size_t(1) << 20;

    // 16 bytes an item; a file's size is not kept (it is taken again when the file is read).
    struct Node {
        uint32_t where;       // see InFolder, TopInput, InRootFolder
        uint32_t leafOffset;  // into the name store: chunk * kChunkUnits + position
        uint32_t mode;
        uint16_t leafLength;
        uint8_t kind;
    };
    std::filesystem::path::string_type Leaf(const Node& node) const;

    // Blocks of nodes that never move: no doubling, no copy when the list grows.
    struct NodeBlocks {
        static constexpr size_t kPerBlock = 4096;
        std::vector<std::unique_ptr<Node[]>> blocks;
        size_t count = 0;
        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        Node& operator[](size_t i) { return blocks[i / kPerBlock][i % kPerBlock]; }
        const Node& operator[](size_t i) const { return blocks[i / kPerBlock][i % kPerBlock]; }
    };
    NodeBlocks nodes_;
    std::vector<std::unique_ptr<Unit[]>> chunks_;  // the name store: name parts back to back
    size_t chunkUsed_ = kChunkUnits;
    std::vector<std::filesystem::path> roots_;
    std::unordered_map<uint32_t, std::string> linkTargets_;  // by item index
    uint64_t totalSize_ = 0;
    uint64_t lastSize_ = 0;  // of the item added last
};

struct ScanOptions {
    bool followLinks = false;        // store what links point to instead of the links
    // Files that are never packed: the archive being written and its volumes (any
    // spelling of their paths; they are compared after resolving links).
    std::vector<std::filesystem::path> outputs;
};

struct ScanResult {
    InputList items;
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
