#include "writer/pack_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "archive/block_format.h"
#include "platform/charset.h"
#include "platform/crc32.h"
#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/time_record.h"
#include "writer/archive_writer.h"
#include "writer/lz_encoder.h"
#include "writer/pack_codec.h"

namespace kez {
namespace {

namespace fs = std::filesystem;

// Room kept in every volume for its end block.
constexpr uint64_t kEndBlockReserve = 32;
// The module and message block must leave the archive within the first 512 KiB.
constexpr uint64_t kMaxPrefix = 524272;

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// One file or folder to store, with its name inside the archive ("\" separators).
struct InputItem {
    fs::path path;
    std::u16string archiveName;
    bool isDirectory = false;
};

void CollectInputs(const fs::path& path, const std::u16string& archiveName,
                   std::vector<InputItem>& items, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = "cannot read " + path.string() + ": no such file or folder";
        return;
    }
    if (!fs::is_directory(status)) {
        items.push_back({path, archiveName, false});
        return;
    }
    if (!archiveName.empty()) items.push_back({path, archiveName, true});
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(it->path());
    }
    if (ec) {
        error = "cannot read folder " + path.string() + ": " + ec.message();
        return;
    }
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        std::u16string name = archiveName;
        if (!name.empty()) name += u'\\';
        name += child.filename().u16string();
        CollectInputs(child, name, items, error);
        if (!error.empty()) return;
    }
}

// The local DOS time and the extended remainder of a file's modification time.
void FileTimes(const fs::path& path, uint32_t& dosTime, ExtendedTime& mtime) {
    std::error_code ec;
    const auto ftime = fs::last_write_time(path, ec);
    if (ec) return;
    const auto sys = std::chrono::file_clock::to_sys(ftime);
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    // 100 ns units since 1601, the platform's file time.
    const uint64_t fileTime =
        static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
    TimeRecord record;
    FromFileTime(record, fileTime);
    dosTime = PackDosTime(record);
    mtime.present = true;
    mtime.addSecond = (record.second & 1) != 0;
    mtime.remainder = record.subSecond & 0xFFFFFF;
    mtime.remainderBytes = 3;
}

uint32_t HostAttributes(const fs::path& path, bool isDirectory) {
    if (isDirectory) return 0x10;
    std::error_code ec;
    const fs::perms p = fs::status(path, ec).permissions();
    const bool writable = (p & (fs::perms::owner_write | fs::perms::group_write |
                                fs::perms::others_write)) != fs::perms::none;
    return writable ? 0x20u : 0x21u;
}

// Fills the name fields of `desc` from the archive name.
void SetNames(FileInput& desc, const std::u16string& archiveName, PackNameForm form) {
    char ansi[kMaxNameChars * 4 + 1];
    WideToAnsi(archiveName.c_str(), ansi);
    char oem[kMaxNameChars * 4 + 1];
    AnsiToOem(ansi, oem);
    desc.name = oem;
    if (IsPlainAsciiW(archiveName.c_str())) {
        desc.nameForm = NameForm::kEightBit;
        desc.wideName.clear();
    } else {
        desc.wideName = archiveName;
        desc.nameForm = form == PackNameForm::kUtf8 ? NameForm::kUtf8 : NameForm::kEncoded16;
    }
}

class VolumeSet {
public:
    VolumeSet(const PackOptions& options, std::vector<uint8_t> prefix, PackResult& result)
        : options_(options), prefix_(std::move(prefix)), result_(result) {
        std::snprintf(name_, sizeof name_, "%s", options.archivePath.c_str());
    }

    bool Start() {
        ArchiveOptions archiveOptions;
        if (first_) archiveOptions.modulePrefix = prefix_;
        archiveOptions.solid = options_.solid;
        archiveOptions.volume = options_.volumeSize > 0;
        archiveOptions.firstVolume = first_ && options_.volumeSize > 0;
        archiveOptions.numberedVolumes = options_.volumeSize > 0 && !options_.oldVolumeNames;
        archiveOptions.password = options_.password;
        archiveOptions.encryptHeaders = options_.encryptHeaders;
        if (options_.version36 && !options_.password.empty()) archiveOptions.encryptVersion = 36;
        writer_ = std::make_unique<ArchiveWriter>(archiveOptions);
        used_ = (first_ ? prefix_.size() : 0) + kSignatureSize + kMainBlockSize;
        return true;
    }

    ArchiveWriter& Writer() { return *writer_; }
    uint64_t Room() const {
        return used_ + kEndBlockReserve >= options_.volumeSize
                   ? 0
                   : options_.volumeSize - used_ - kEndBlockReserve;
    }
    void Use(uint64_t bytes) { used_ += bytes; }

    bool Finish(bool last) {
        EndOptions end;
        end.nextVolume = !last;
        if (options_.volumeSize > 0) end.volumeNumber = static_cast<uint16_t>(volumeNumber_);
        if (!writer_->SaveTo(name_, end)) {
            result_.error = std::string("cannot write ") + name_;
            return false;
        }
        result_.written.push_back(name_);
        if (last) return true;
        if (!AdvanceVolumeName(name_, options_.oldVolumeNames)) {
            result_.error = "the next volume's name is too long";
            return false;
        }
        first_ = false;
        volumeNumber_++;
        return Start();
    }

private:
    const PackOptions& options_;
    std::vector<uint8_t> prefix_;
    PackResult& result_;
    std::unique_ptr<ArchiveWriter> writer_;
    char name_[kFileNameBufferSize];
    bool first_ = true;
    uint64_t used_ = 0;
    uint32_t volumeNumber_ = 0;
};

// A safe estimate of a file header's size: fixed part, name in any form, salt, times,
// padding of an encrypted header.
uint64_t HeaderEstimate(const FileInput& desc) {
    return kFileBlockFixedSize + 8 + desc.name.size() + 1 + desc.wideName.size() * 4 + 8 + 24 + 16 +
           8;
}

// The filter for one file: the first rule whose mask matches, else E8/E9 for what looks
// like an executable (when allowed), else none.
PackFilter FilterFor(const PackOptions& options, const InputItem& item, std::span<const uint8_t> data) {
    std::string leaf;
    std::string full;
    for (char16_t c : item.archiveName) {
        // Masks are matched byte-wise; names beyond ASCII only need "*" and "?" to span them.
        const char b = c < 0x80 ? char(c) : '\x01';
        full += b;
        leaf = c == u'\\' ? std::string() : leaf + b;
    }
    for (const PackFilterRule& rule : options.filterRules) {
        const bool wholeName = rule.mask.find_first_of("/\\") != std::string::npos;
        std::string mask = rule.mask;
        for (char& c : mask)
            if (c == '/') c = '\\';
        if (PackMaskMatches(mask, wholeName ? full : leaf)) return rule.filter;
    }
    PackFilter filter;
    if (options.autoExecutableFilter && LooksExecutable(data, leaf)) filter.kind = StandardFilter::kE8E9;
    return filter;
}

}  // namespace

PackResult RunPackJob(const PackOptions& options) {
    PackResult result;
    {
        PackCodecSettings settings;
        settings.ppmOrder = options.ppmOrder;
        settings.ppmMemoryMb = options.ppmMemoryMb;
        if (!PackCodec::ValidSettings(settings)) {
            result.error = "the PPM order must be 2..16 or 19, 22, ... 64 and the PPM memory 1..255 MB";
            return result;
        }
    }
    if (options.archivePath.empty()) {
        result.error = "no archive name given";
        return result;
    }
    if (options.inputs.empty() && options.commentFile.empty()) {
        result.error = "nothing to pack: give files or folders";
        return result;
    }
    if (options.encryptHeaders && options.password.empty()) {
        result.error = "encrypted headers need a password";
        return result;
    }
    if (options.volumeSize > 0 && !options.password.empty()) {
        result.error = "volumes cannot be combined with a password";
        return result;
    }
    if (options.volumeSize > 0 && options.volumeSize < 1024) {
        result.error = "the volume size must be at least 1024 bytes";
        return result;
    }

    std::vector<uint8_t> prefix;
    if (!options.sfxModule.empty() && !ReadWholeFile(options.sfxModule, prefix)) {
        result.error = "cannot read the module " + options.sfxModule;
        return result;
    }
    if (!options.messageBlock.empty()) {
        std::vector<uint8_t> block;
        if (!ReadWholeFile(options.messageBlock, block)) {
            result.error = "cannot read the message block " + options.messageBlock;
            return result;
        }
        prefix.insert(prefix.end(), block.begin(), block.end());
    }
    if (prefix.size() > kMaxPrefix) {
        result.error = "the module and message block take " + std::to_string(prefix.size()) +
                       " bytes; the archive must begin within the first 524272";
        return result;
    }

    std::vector<InputItem> items;
    for (const std::string& input : options.inputs) {
        fs::path path(input);
        std::u16string base;
        // "folder/" or "." stores the folder's contents; "folder" stores the folder itself.
        const bool contentsOnly = input == "." || input.back() == '/' || input.back() == '\\';
        if (!contentsOnly) base = path.filename().u16string();
        CollectInputs(path, base, items, result.error);
        if (!result.error.empty()) return result;
    }
    if (options.volumeSize > 0 && prefix.size() + 256 > options.volumeSize) {
        result.error = "the volume size is too small for the module in front";
        return result;
    }

    VolumeSet volumes(options, std::move(prefix), result);
    volumes.Start();

    if (!options.commentFile.empty()) {
        std::vector<uint8_t> text;
        if (!ReadWholeFile(options.commentFile, text)) {
            result.error = "cannot read the comment file " + options.commentFile;
            return result;
        }
        SubBlockInput comment;
        comment.name = "CMT";
        if (options.commentUtf16) {
            std::string utf8(text.begin(), text.end());
            std::vector<char16_t> wide(utf8.size() + 1);
            Utf8ToWide(utf8.c_str(), wide);
            text.clear();
            for (size_t i = 0; wide[i] != 0; i++) {
                text.push_back(static_cast<uint8_t>(wide[i] & 0xFF));
                text.push_back(static_cast<uint8_t>(wide[i] >> 8));
            }
            comment.attributes = 1;
        }
        comment.unpSize = static_cast<int64_t>(text.size());
        comment.fileCrc = Crc32(text);
        if (options.commentCompressed) {
            LzEncoder encoder;
            comment.packedData = encoder.Encode(text);
            comment.method = 0x33;
        } else {
            comment.packedData = text;
        }
        if (!volumes.Writer().AddSubBlock(comment)) {
            result.error = "cannot store the comment: " + volumes.Writer().LastError();
            return result;
        }
        volumes.Use(comment.packedData.size() + 64);
    }

    PackCodecSettings codecSettings;
    codecSettings.ppmOrder = options.ppmOrder;
    codecSettings.ppmMemoryMb = options.ppmMemoryMb;
    PackCodec codec(codecSettings);
    bool firstCompressed = true;
    for (const InputItem& item : items) {
        FileInput desc;
        SetNames(desc, item.archiveName, options.nameForm);
        FileTimes(item.path, desc.dosTime, desc.mtime);
        if (!options.extendedTimes) desc.mtime = ExtendedTime{};
        desc.attributes = HostAttributes(item.path, item.isDirectory);
        desc.hostOS = 2;
        desc.unpackVersion = options.version36 ? 36 : 29;
        if (item.isDirectory) {
            desc.isDirectory = true;
            desc.attributes = 0x10;
            desc.method = 0x30;
            if (options.volumeSize > 0 && HeaderEstimate(desc) > volumes.Room()) {
                if (!volumes.Finish(false)) return result;
            }
            if (!volumes.Writer().AddFile(desc)) {
                result.error = "cannot store " + item.path.string() + ": " +
                               volumes.Writer().LastError();
                return result;
            }
            volumes.Use(HeaderEstimate(desc));
            result.foldersAdded++;
            continue;
        }

        std::vector<uint8_t> data;
        if (!ReadWholeFile(item.path, data)) {
            result.error = "cannot read " + item.path.string();
            return result;
        }
        result.inputBytes += data.size();
        desc.unpSize = static_cast<int64_t>(data.size());
        desc.fileCrc = Crc32(data);
        desc.method = 0x30;
        desc.packedData = data;
        if (options.method != PackMethod::kStore) {
            const bool continueSolid = options.solid && !firstCompressed;
            const PackFilter filter = FilterFor(options, item, data);
            std::vector<PackSegment> layout = options.segmentLayout;
            if (layout.empty()) {
                const bool ppm = options.method == PackMethod::kPpm ||
                                 (options.method == PackMethod::kAuto &&
                                  PpmWinsOnSample(data, codecSettings));
                layout.push_back({0, ppm && !data.empty()});
            }
            std::vector<uint8_t> packed;
            if (!codec.EncodeEntry(data, continueSolid, layout, filter, packed)) {
                result.error = "cannot compress " + item.path.string() +
                               ": the PPM model cannot be set up (memory)";
                return result;
            }
            // Outside a solid stream a file that does not shrink is stored as it is.
            if (options.solid || packed.size() < data.size()) {
                desc.packedData = std::move(packed);
                desc.method = 0x33;
                desc.solid = continueSolid;
                firstCompressed = false;
                bool hasPpm = false;
                for (const PackSegment& s : layout) hasPpm = hasPpm || s.ppm;
                if (hasPpm && !data.empty()) result.ppmFiles++;
                if (filter.kind != StandardFilter::kNone) result.filteredFiles++;
            }
        }
        if (desc.method == 0x30) result.storedFiles++;
        desc.encrypt = !options.password.empty();

        if (options.volumeSize == 0) {
            result.packedBytes += desc.packedData.size();
            if (!volumes.Writer().AddFile(desc)) {
                result.error = "cannot store " + item.path.string() + ": " +
                               volumes.Writer().LastError();
                return result;
            }
            result.filesAdded++;
            continue;
        }

        // Split the packed data over as many volumes as it needs.
        const std::vector<uint8_t> packed = std::move(desc.packedData);
        size_t offset = 0;
        bool firstPiece = true;
        do {
            const uint64_t header = HeaderEstimate(desc);
            if (volumes.Room() <= header + 16) {
                if (!volumes.Finish(false)) return result;
            }
            const uint64_t room = volumes.Room() - header;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(room, packed.size() - offset));
            const bool lastPiece = offset + piece == packed.size();
            FileInput part = desc;
            part.packedData.assign(packed.begin() + static_cast<std::ptrdiff_t>(offset),
                                   packed.begin() + static_cast<std::ptrdiff_t>(offset + piece));
            part.extraFlags = static_cast<uint16_t>((firstPiece ? 0 : kFileSplitBefore) |
                                                    (lastPiece ? 0 : kFileSplitAfter));
            // A part that continues elsewhere carries the CRC of its own packed bytes.
            part.fileCrc = lastPiece ? desc.fileCrc : Crc32(part.packedData);
            if (!volumes.Writer().AddFile(part)) {
                result.error = "cannot store " + item.path.string() + ": " +
                               volumes.Writer().LastError();
                return result;
            }
            volumes.Use(header + piece);
            result.packedBytes += piece;
            offset += piece;
            firstPiece = false;
            if (!lastPiece && !volumes.Finish(false)) return result;
        } while (offset < packed.size());
        result.filesAdded++;
    }

    if (!volumes.Finish(true)) return result;
    result.codec = codec.stats();
    result.ok = true;
    return result;
}

}  // namespace kez
