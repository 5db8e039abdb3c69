#include "writer/input_tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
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

class Scanner {
public:
    Scanner(const ScanOptions& options, ScanResult& result) : options_(options), result_(result) {
        for (const fs::path& output : options.outputs) {
            std::error_code ec;
            const fs::path parent = fs::weakly_canonical(fs::absolute(output, ec).parent_path(), ec);
            outputs_[parent.native()].insert(output.filename().native());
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
        // "folder/" or "." stores the folder's contents; "folder" stores the folder itself.
        const bool contentsOnly = input == "." || input.back() == '/' || input.back() == '\\';
        if (contentsOnly) {
            const fs::file_status target = fs::status(path, ec);
            if (ec || !fs::is_directory(target)) {
                result_.error = "cannot read " + input + ": not a folder";
                return;
            }
            Folder(path, std::u16string(), true);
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
        Item(path, ArchivePart(leaf), options_.followLinks || fs::is_symlink(status));
    }

private:
    void Skip(const fs::path& path, const std::string& why) { result_.skipped.push_back(DisplayPath(path) + ": " + why); }

    // Names that differ only in case are one name on Windows and on other file systems
    // that ignore case: both are stored (on Linux they are two files), with a warning.
    // Below two such folders the children meet again; the folders' warning covers them.
    void NoteCase(const fs::path& path, const std::u16string& name) {
        const std::u16string folded = FoldCase(name);
        const size_t cut = folded.rfind(u'\\');
        const bool parentCollided =
            cut != std::u16string::npos && collided_.count(folded.substr(0, cut)) != 0;
        const auto [it, added] = folded_.emplace(folded, name);
        if (added) return;
        collided_.insert(folded);
        if (parentCollided) return;
        result_.warnings.push_back(DisplayPath(path) + ": its name differs from \"" + ArchiveToDisplay(it->second) +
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

    void Forget(const std::u16string& name) {
        names_.erase(name);
        const auto it = folded_.find(FoldCase(name));
        if (it != folded_.end() && it->second == name) folded_.erase(it);
    }

    bool IsOutput(const fs::path& folder, const fs::path& leaf) {
        if (outputs_.empty()) return false;
        auto cached = canonicalFolders_.find(folder.native());
        if (cached == canonicalFolders_.end()) {
            std::error_code ec;
            fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
            cached = canonicalFolders_.emplace(folder.native(), canonical.native()).first;
        }
        const auto it = outputs_.find(cached->second);
        return it != outputs_.end() && it->second.count(leaf.native()) != 0;
    }

    // One item found at `path` (a command-line input or a folder's child).
    void Item(const fs::path& path, const std::u16string& name, bool follow) {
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
        InputItem item;
        item.path = path;
        item.archiveName = name;
        switch (status.type()) {
            case fs::file_type::regular:
                item.kind = InputKind::kFile;
                item.mode = kUnixRegular | permissions;
                item.size = fs::file_size(path, ec);
                if (ec) item.size = 0;
                NoteHardLink(path, isLink && follow);
                break;
            case fs::file_type::directory:
                item.kind = InputKind::kFolder;
                item.mode = kUnixDirectory | permissions;
                break;
            case fs::file_type::symlink: {
                item.kind = InputKind::kLink;
                item.mode = kUnixLink | permissions;
                const fs::path target = fs::read_symlink(path, ec);
                if (ec) {
                    Skip(path, "cannot read the link: " + Reason(ec));
                    return;
                }
#ifdef _WIN32
                item.linkTarget = DisplayPath(target);
#else
                item.linkTarget = target.native();
#endif
                item.size = item.linkTarget.size();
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
        if (!names_.insert(name).second) {
            Skip(path, "another item is already stored under this name");
            return;
        }
        NoteCase(path, name);
        if (item.kind != InputKind::kFolder) {
            result_.items.push_back(std::move(item));
            return;
        }
        // Following links can lead back into a folder being walked.
        std::string canonical;
        if (options_.followLinks) {
            canonical = DisplayPath(fs::weakly_canonical(fs::absolute(path, ec), ec));
            if (std::find(ancestors_.begin(), ancestors_.end(), canonical) != ancestors_.end()) {
                Forget(name);
                Skip(path, "the link leads back into a folder that holds it (a loop)");
                return;
            }
        }
        const size_t at = result_.items.size();
        result_.items.push_back(std::move(item));
        ancestors_.push_back(canonical);
        if (!Folder(path, name, follow)) {
            // An unreadable folder is not stored at all, as if it were not there.
            result_.items.erase(result_.items.begin() + static_cast<std::ptrdiff_t>(at));
            Forget(name);
        }
        ancestors_.pop_back();
    }

    // The children of `folder`, stored below `name` (empty: at the top).
    bool Folder(const fs::path& folder, const std::u16string& name, bool follow) {
        std::error_code ec;
        std::vector<fs::path> children;
        fs::directory_iterator it(folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
        if (ec) {
            Skip(folder, "cannot read the folder: " + Reason(ec));
            return false;
        }
        std::sort(children.begin(), children.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
        for (const fs::path& child : children) {
            const fs::path leaf = child.filename();
            if (HasBackslash(leaf)) {
                Skip(child, "the name holds \"\\\", which separates folders in the archive");
                continue;
            }
            std::u16string childName = name;
            if (!childName.empty()) childName += u'\\';
            childName += ArchivePart(leaf);
            Item(child, childName, follow && options_.followLinks);
        }
        return true;
    }

    const ScanOptions& options_;
    ScanResult& result_;
    std::set<std::u16string> names_;
    std::map<std::u16string, std::u16string> folded_;  // name with case folded -> first name
    std::set<std::u16string> collided_;                // folded names met more than once
    std::set<std::pair<uint64_t, uint64_t>> linked_;   // device and inode of files with several names
    std::vector<std::string> ancestors_;
    std::map<fs::path::string_type, std::set<fs::path::string_type>> outputs_;
    std::map<fs::path::string_type, fs::path::string_type> canonicalFolders_;
};

}  // namespace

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
