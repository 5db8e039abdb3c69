#include "writer/input_tree.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kez {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxArchiveNameUnits = 1023;

// The native form of a path as bytes (Unix) or UTF-16 (Windows), without conversion:
// the conversions of the path class throw on names that are not valid UTF-8.
std::u16string ArchivePart(const fs::path& part) {
#ifdef _WIN32
    const auto& native = part.native();
    return std::u16string(native.begin(), native.end());
#else
    return NamePartToArchive(part.native());
#endif
}

bool HasBackslash(const fs::path& part) {
    const auto& native = part.native();
    return std::find(native.begin(), native.end(), '\\') != native.end();
}

std::string Reason(const std::error_code& ec) { return ec.message(); }

// Upper and lower case as file systems that ignore case match them, for the letters of
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t FoldChar(char16_t c) {
    if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs: upper case at the even code (0x100..0x137, 0x14A..0x177) or at the
        // odd one (0x139..0x148, 0x179..0x17E).
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x178) return 0xFF;
        if (oddUpper) return (c & 1) ? char16_t(c + 1) : c;
        return (c & 1) ? c : char16_t(c + 1);
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
    if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
    return c;
}

std::u16string FoldCase(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& c : out) c = FoldChar(c);
    return out;
}

// An archive name for a message: UTF-8, "/" between folders, bytes that were not UTF-8
// shown as "?".
std::string ArchiveToDisplay(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        if (c == u'\\') {
            out += '/';
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Names already stored in one folder of the archive (or at its top), by a hash of the
// name: each hash leads to the items that have it, whose names are compared in full.
using NameIndex = std::unordered_multimap<uint64_t, uint32_t>;

// The names of one folder being walked: the stored ones (kept at the top only, where
// two inputs can bring one name) and the ones with case folded.
struct Level {
    NameIndex names;
    NameIndex folded;
};

uint64_t NameHash(const std::u16string& name) { return std::hash<std::u16string>{}(name); }

class Scanner {
public:
    Scanner(const ScanOptions& options, ScanResult& result) : options_(options), result_(result) {
        for (const fs::path& output : options.outputs) {
            std::error_code ec;
            const fs::path parent = fs::weakly_canonical(fs::absolute(output, ec).parent_path(), ec);
            outputs_[parent.native()].insert(output.filename().native());
            outputLeaves_.insert(output.filename().native());
        }
    }

    void AddInput(const std::string& input) {
        const fs::path path(input);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            result_.error = "cannot read " + input + ": no such file or folder";
            return;
        }
        const size_t root = result_.items.AddRoot(path);
        // "folder/" or "." stores the folder's contents; "folder" stores the folder itself.
        const bool contentsOnly = input == "." || input.back() == '/' || input.back() == '\\';
        if (contentsOnly) {
            const fs::file_status target = fs::status(path, ec);
            if (ec || !fs::is_directory(target)) {
                result_.error = "cannot read " + input + ": not a folder";
                return;
            }
            Folder(path, std::u16string(), true, InputList::InRootFolder(root), top_);
            return;
        }
        fs::path leaf = path.filename();
        if (leaf.empty() || leaf == "." || leaf == "..") leaf = fs::weakly_canonical(fs::absolute(path, ec), ec).filename();
        if (HasBackslash(leaf)) {
            Skip(path, "the name holds \"\\\", which separates folders in the archive");
            return;
        }
        // A link named on the command line is taken for what it points to, as the user
        // asked for it by name; links inside folders follow --follow-links.
        Item(path, leaf.native(), ArchivePart(leaf), options_.followLinks || fs::is_symlink(status),
             InputList::TopInput(root), top_);
    }

private:
    void Skip(const fs::path& path, const std::string& why) { result_.skipped.push_back(DisplayPath(path) + ": " + why); }

    // Finds `name` among the names of `index` (compared with `same`); the item or -1.
    template <typename Same>
    int64_t Find(const NameIndex& index, uint64_t hash, Same same) const {
        const auto [from, to] = index.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (same(it->second)) return it->second;
        return -1;
    }

    static void Drop(NameIndex& index, uint64_t hash, uint32_t item) {
        const auto [from, to] = index.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            if (it->second == item) {
                index.erase(it);
                return;
            }
        }
    }

    // Names that differ only in case are one name on Windows and on other file systems
    // that ignore case: both are stored (on Linux they are two files), with a warning.
    // Only names in one folder are compared: below two such folders the children meet
    // again, and the folders' warning covers them.
    void NoteCase(const fs::path& path, const std::u16string& name, uint32_t item, Level& level) {
        const std::u16string folded = FoldCase(name);
        const uint64_t hash = NameHash(folded);
        const int64_t first = Find(level.folded, hash, [&](uint32_t other) {
            return FoldCase(result_.items.ArchiveName(other)) == folded;
        });
        if (first < 0) {
            level.folded.emplace(hash, item);
            return;
        }
        result_.warnings.push_back(DisplayPath(path) + ": its name differs from \"" +
                                   ArchiveToDisplay(result_.items.ArchiveName(static_cast<size_t>(first))) +
                                   "\" only in case; both are stored, but they are one name where case is ignored "
                                   "(Windows)");
    }

    // A file with more than one name: the archive has no hard links, so every name met
    // in the tree after the first is another copy. Counted for one warning.
    void NoteHardLink(const fs::path& path, bool follow) {
#ifdef _WIN32
        (void)path;
        (void)follow;
#else
        struct stat st {};
        if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || st.st_nlink < 2) return;
        if (!linked_.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)).second) {
            result_.hardLinkCopies++;
        }
#endif
    }

    // Takes back the item added last (a folder that could not be read).
    void Forget(const std::u16string& name, uint32_t item, Level& level) {
        Drop(level.names, NameHash(name), item);
        Drop(level.folded, NameHash(FoldCase(name)), item);
        result_.items.RemoveLast();
    }

    bool IsOutput(const fs::path& folder, const fs::path& leaf) {
        // Only a name of an output costs a look at where the folder really is.
        if (outputLeaves_.count(leaf.native()) == 0) return false;
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
        const auto it = outputs_.find(canonical.native());
        return it != outputs_.end() && it->second.count(leaf.native()) != 0;
    }

    // One item found at `path` (a command-line input or a folder's child): `leaf` is its
    // own name part, `name` its whole archive name, `where` the folder it lies in.
    void Item(const fs::path& path, const fs::path::string_type& leaf, const std::u16string& name, bool follow,
              uint32_t where, Level& level) {
        if (name.size() > kMaxArchiveNameUnits) {
            Skip(path, "the name inside the archive would be longer than 1023 characters");
            return;
        }
        if (IsOutput(path.parent_path(), path.filename())) {
            Skip(path, "this is the archive being written");
            return;
        }
        std::error_code ec;
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec) {
            Skip(path, Reason(ec));
            return;
        }
        const bool isLink = fs::is_symlink(status);
        if (isLink && follow) {
            status = fs::status(path, ec);
            if (ec) {
                Skip(path, "the link points to nothing (" + Reason(ec) + ")");
                return;
            }
        }
        const uint32_t permissions = static_cast<uint32_t>(status.permissions()) & 07777;
        InputKind kind = InputKind::kFile;
        uint32_t mode = 0;
        uint64_t size = 0;
        std::string linkTarget;
        switch (status.type()) {
            case fs::file_type::regular:
                kind = InputKind::kFile;
                mode = kUnixRegular | permissions;
                size = fs::file_size(path, ec);
                if (ec) size = 0;
                NoteHardLink(path, isLink && follow);
                break;
            case fs::file_type::directory:
                kind = InputKind::kFolder;
                mode = kUnixDirectory | permissions;
                break;
            case fs::file_type::symlink: {
                kind = InputKind::kLink;
                mode = kUnixLink | permissions;
                const fs::path target = fs::read_symlink(path, ec);
                if (ec) {
                    Skip(path, "cannot read the link: " + Reason(ec));
                    return;
                }
#ifdef _WIN32
                linkTarget = DisplayPath(target);
#else
                linkTarget = target.native();
#endif
                size = linkTarget.size();
                break;
            }
            case fs::file_type::fifo:
                Skip(path, "a FIFO (named pipe) is not stored");
                return;
            case fs::file_type::socket:
                Skip(path, "a socket is not stored");
                return;
            case fs::file_type::block:
            case fs::file_type::character:
                Skip(path, "a device is not stored");
                return;
            default:
                Skip(path, "not a file, folder or link");
                return;
        }
        // Two items can meet under one name only at the top (inputs, and what the folders
        // given with "/" hold): the names in one folder on disk differ.
        const uint64_t hash = NameHash(name);
        if (&level == &top_ &&
            Find(level.names, hash, [&](uint32_t other) { return result_.items.ArchiveName(other) == name; }) >= 0) {
            Skip(path, "another item is already stored under this name");
            return;
        }
        const size_t added = result_.items.Add(where, leaf, kind, mode, size, std::move(linkTarget));
        if (added == SIZE_MAX) {
            if (result_.error.empty()) result_.error = "too many files and folders for one archive";
            return;
        }
        const uint32_t item = static_cast<uint32_t>(added);
        if (&level == &top_) level.names.emplace(hash, item);
        NoteCase(path, name, item, level);
        if (kind != InputKind::kFolder) return;
        // Following links can lead back into a folder being walked.
        std::string canonical;
        if (options_.followLinks) {
            canonical = DisplayPath(fs::weakly_canonical(fs::absolute(path, ec), ec));
            if (std::find(ancestors_.begin(), ancestors_.end(), canonical) != ancestors_.end()) {
                Forget(name, item, level);
                Skip(path, "the link leads back into a folder that holds it (a loop)");
                return;
            }
        }
        ancestors_.push_back(canonical);
        Level inside;
        if (!Folder(path, name, follow, InputList::InFolder(item), inside)) {
            // An unreadable folder is not stored at all, as if it were not there. Nothing
            // of it was added: its children are listed before any is taken.
            Forget(name, item, level);
        }
        ancestors_.pop_back();
    }

    // The children of `folder`, stored below `name` (empty: at the top) in `where`.
    bool Folder(const fs::path& folder, const std::u16string& name, bool follow, uint32_t where, Level& level) {
        std::error_code ec;
        // The children's names back to back, sorted by their offsets: a folder of a
        // million files costs a few bytes per name here, not a path object each.
        fs::path::string_type leaves;
        std::vector<std::pair<size_t, size_t>> spans;
        fs::directory_iterator it(folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::path leaf = it->path().filename();
            spans.emplace_back(leaves.size(), leaf.native().size());
            leaves += leaf.native();
        }
        if (ec) {
            Skip(folder, "cannot read the folder: " + Reason(ec));
            return false;
        }
        using View = std::basic_string_view<fs::path::value_type>;
        auto view = [&](const std::pair<size_t, size_t>& s) { return View(leaves).substr(s.first, s.second); };
        std::sort(spans.begin(), spans.end(), [&](const auto& a, const auto& b) { return view(a) < view(b); });
        for (const auto& span : spans) {
            const fs::path::string_type leafName(view(span));
            const fs::path leaf(leafName);
            const fs::path child = folder / leaf;
            if (HasBackslash(leaf)) {
                Skip(child, "the name holds \"\\\", which separates folders in the archive");
                continue;
            }
            std::u16string childName = name;
            if (!childName.empty()) childName += u'\\';
            childName += ArchivePart(leaf);
            Item(child, leafName, childName, follow && options_.followLinks, where, level);
            if (!result_.error.empty()) return true;
        }
        return true;
    }

    const ScanOptions& options_;
    ScanResult& result_;
    Level top_;                                        // the names at the top of the archive
    std::set<std::pair<uint64_t, uint64_t>> linked_;   // device and inode of files with several names
    std::vector<std::string> ancestors_;
    std::map<fs::path::string_type, std::set<fs::path::string_type>> outputs_;
    std::set<fs::path::string_type> outputLeaves_;
};

}  // namespace

size_t InputList::AddRoot(fs::path path) {
    roots_.push_back(std::move(path));
    return roots_.size() - 1;
}

size_t InputList::Add(uint32_t where, const fs::path::string_type& leaf, InputKind kind, uint32_t mode, uint64_t size,
                      std::string linkTarget) {
    if (nodes_.count >= kIndexMask || leaf.size() > UINT16_MAX || leaf.size() > kChunkUnits) return SIZE_MAX;
    if (chunkUsed_ + leaf.size() > kChunkUnits) {
        if (chunks_.size() >= (size_t(UINT32_MAX) + 1) / kChunkUnits) return SIZE_MAX;
        chunks_.push_back(std::make_unique<Unit[]>(kChunkUnits));
        chunkUsed_ = 0;
    }
    const size_t offset = (chunks_.size() - 1) * kChunkUnits + chunkUsed_;
    std::copy(leaf.begin(), leaf.end(), chunks_.back().get() + chunkUsed_);
    chunkUsed_ += leaf.size();
    if (nodes_.count % NodeBlocks::kPerBlock == 0 && nodes_.count / NodeBlocks::kPerBlock == nodes_.blocks.size()) {
        nodes_.blocks.push_back(std::make_unique<Node[]>(NodeBlocks::kPerBlock));
    }
    const size_t index = nodes_.count++;
    nodes_[index] = Node{where, static_cast<uint32_t>(offset), mode, static_cast<uint16_t>(leaf.size()),
                         static_cast<uint8_t>(kind)};
    totalSize_ += size;
    lastSize_ = size;
    if (kind == InputKind::kLink) linkTargets_[static_cast<uint32_t>(index)] = std::move(linkTarget);
    return index;
}

void InputList::RemoveLast() {
    if (nodes_.count == 0) return;
    const size_t index = --nodes_.count;
    linkTargets_.erase(static_cast<uint32_t>(index));
    totalSize_ -= lastSize_;
    lastSize_ = 0;
    // Its name part was the last one stored (unless it opened a new chunk, which stays).
    const Node& node = nodes_[index];
    if (node.leafOffset % kChunkUnits + node.leafLength == chunkUsed_) chunkUsed_ -= node.leafLength;
}

fs::path::string_type InputList::Leaf(const Node& node) const {
    const Unit* at = chunks_[node.leafOffset / kChunkUnits].get() + node.leafOffset % kChunkUnits;
    return fs::path::string_type(at, at + node.leafLength);
}

fs::path InputList::Path(size_t index) const {
    const Node& node = nodes_[index];
    if (node.where & kTopInput) return roots_[node.where & kIndexMask];
    if (node.where & kInRoot) return roots_[node.where & kIndexMask] / fs::path(Leaf(node));
    return Path(node.where) / fs::path(Leaf(node));
}

std::u16string InputList::ArchiveName(size_t index) const {
    // The parts from the item up to the top, then joined from the top down.
    std::vector<size_t> chain;
    for (size_t at = index;;) {
        chain.push_back(at);
        const uint32_t where = nodes_[at].where;
        if (where & (kTopInput | kInRoot)) break;
        at = where;
    }
    std::u16string name;
    for (size_t i = chain.size(); i-- > 0;) {
        if (!name.empty()) name += u'\\';
        name += ArchivePart(fs::path(Leaf(nodes_[chain[i]])));
    }
    return name;
}

InputItem InputList::operator[](size_t index) const {
    InputItem item;
    const Node& node = nodes_[index];
    item.path = Path(index);
    item.archiveName = ArchiveName(index);
    item.kind = static_cast<InputKind>(node.kind);
    item.mode = node.mode;
    if (item.kind == InputKind::kLink) {
        const auto it = linkTargets_.find(static_cast<uint32_t>(index));
        if (it != linkTargets_.end()) item.linkTarget = it->second;
        item.size = item.linkTarget.size();
    }
    return item;
}

std::u16string NamePartToArchive(std::string_view bytes) {
    std::u16string out;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = s[i];
        uint32_t cp = 0;
        size_t len = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead, len = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1Fu, len = 2, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu, len = 3, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u, len = 4, minimum = 0x10000;
        }
        bool valid = len != 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if (valid && len > 1 && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (!valid) {
            out += static_cast<char16_t>(0xDC00 + lead);
            i += 1;
            continue;
        }
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string DisplayPath(const fs::path& path) {
#ifdef _WIN32
    std::string out;
    for (auto c : path.native()) out += static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : '?';
    return out;
#else
    return path.native();
#endif
}

ScanResult ScanInputs(const std::vector<std::string>& inputs, const ScanOptions& options) {
    ScanResult result;
    Scanner scanner(options, result);
    for (const std::string& input : inputs) {
        if (input.empty()) continue;
        scanner.AddInput(input);
        if (!result.error.empty()) break;
    }
    return result;
}

}  // namespace kez
