#include "writer/pack_job.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "archive/block_format.h"
#include "crypt/key_derivation.h"
#include "platform/charset.h"
#include "platform/crc32.h"
#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/time_record.h"
#include "writer/aes_encryptor.h"
#include "writer/archive_writer.h"
#include "writer/input_file.h"
#include "writer/input_tree.h"
#include "writer/lz_encoder.h"
#include "writer/output_file.h"
#include "writer/pack_codec.h"
#include "writer/sfx_parts.h"

namespace kez {
namespace {

namespace fs = std::filesystem;

// Room kept in every volume for its end block.
constexpr uint64_t kEndBlockReserve = 32;
// Input is read in pieces of this size; memory use does not depend on file sizes.
constexpr size_t kReadPiece = size_t(1) << 20;
// Whether a file is worth compressing is decided on its first bytes (all of a file
// this small): outside a solid stream a file that does not shrink is stored.
constexpr size_t kDecideBytes = size_t(4) << 20;
// The method of every packed entry.
constexpr uint8_t kMethodPacked = kMethodNormal;
// Volume names compared with the inputs, so that no earlier volume packs itself.
constexpr int kVolumeNamesChecked = 1000;

// Small files read whole; a missing file is an empty one (for the module and block).
bool ReadSmallFile(const fs::path& path, std::vector<uint8_t>& data, std::string& error) {
    InputFile file;
    if (!file.Open(path, true, error)) return false;
    data.clear();
    uint8_t buffer[65536];
    for (;;) {
        const int64_t n = file.Read(buffer, error);
        if (n < 0) return false;
        if (n == 0) return true;
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > (size_t(64) << 20)) {
            error = "larger than 64 MB";
            return false;
        }
    }
}

// The local DOS time and the extended remainder of a modification time. The format
// holds local times from 1980-01-01 00:00:00 to 2107-12-31 23:59:58; a time outside is
// stored as the nearest end of that range (never wrapped into it). True when the time
// had to be clamped.
bool SetTimes(int64_t unixNs, uint32_t& dosTime, ExtendedTime& mtime) {
    // 100 ns units since 1601, the platform's file time (times before 1601 wrap to a
    // value above 2^63, which no calendar holds; they are clamped below like 1601).
    const uint64_t fileTime = static_cast<uint64_t>(unixNs / 100) + 116444736000000000ull;
    TimeRecord record;
    FromFileTime(record, fileTime);
    bool clamped = false;
    if (record.year == 0) record.year = unixNs < 0 ? 1 : 30827;  // no calendar date at all
    if (record.year < kDosTimeFirstYear) {
        record = TimeRecord{.year = kDosTimeFirstYear, .month = 1, .day = 1};
        clamped = true;
    } else if (record.year > kDosTimeLastYear) {
        record = TimeRecord{.year = kDosTimeLastYear, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 58};
        clamped = true;
    }
    dosTime = PackDosTime(record);
    mtime.present = true;
    mtime.addSecond = (record.second & 1) != 0;
    mtime.remainder = record.subSecond & 0xFFFFFF;
    mtime.remainderBytes = 3;
    return clamped;
}

// Fills the name fields of `desc` from the archive name: the 8-bit name in the OEM
// code page for readers without 16-bit names, the 16-bit name whenever the name is not
// plain ASCII.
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

// Host code and attribute word: on Unix the mode (type and permission bits), which the
// Linux module restores; on Windows the DOS attributes.
void SetHostAttributes(FileInput& desc, const InputItem& item) {
#ifdef _WIN32
    desc.hostOS = kHostWin32;
    const bool readOnly = (item.mode & 0222) == 0;
    desc.attributes = item.kind == InputKind::kFolder ? kAttrDirectory : (readOnly ? kAttrArchive | kAttrReadOnly : kAttrArchive);
#else
    (void)kHostWin32;
    desc.hostOS = kHostUnix;
    desc.attributes = item.mode;
#endif
}

// A safe estimate of a file header's size: fixed part, name in any form, salt, times,
// padding of an encrypted header.
uint64_t HeaderEstimate(const FileInput& desc) {
    return kFileBlockFixedSize + 8 + desc.name.size() + 1 + desc.wideName.size() * 4 + 8 + 24 + 16 + 8;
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

// AES-CBC over an entry's packed bytes as they come, across volumes: whole blocks go
// out at once, the tail waits for more; the last block is padded with zeros.
class EntryCipher {
public:
    bool Start(std::string_view password, std::span<const uint8_t> salt, bool handsOff, KeyCache& keys) {
        carry_ = 0;
        return aes_.InitFromPassword(password, salt, handsOff, keys);
    }
    void Apply(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
        size_t i = 0;
        if (carry_ > 0) {
            const size_t take = std::min(in.size(), 16 - carry_);
            std::memcpy(tail_ + carry_, in.data(), take);
            carry_ += take;
            i = take;
            if (carry_ < 16) return;
            out.insert(out.end(), tail_, tail_ + 16);
            aes_.EncryptCbc(std::span<uint8_t>(out).last(16));
            carry_ = 0;
        }
        const size_t whole = (in.size() - i) & ~size_t{15};
        const size_t at = out.size();
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                   in.begin() + static_cast<std::ptrdiff_t>(i + whole));
        aes_.EncryptCbc(std::span<uint8_t>(out).subspan(at));
        i += whole;
        carry_ = in.size() - i;
        if (carry_ > 0) std::memcpy(tail_, in.data() + i, carry_);
    }
    void Finish(std::vector<uint8_t>& out) {
        if (carry_ == 0) return;
        std::memset(tail_ + carry_, 0, 16 - carry_);
        out.insert(out.end(), tail_, tail_ + 16);
        aes_.EncryptCbc(std::span<uint8_t>(out).last(16));
        carry_ = 0;
    }
    ~EntryCipher() { std::memset(tail_, 0, sizeof tail_); }

private:
    AesEncryptor aes_;
    uint8_t tail_[16] = {};
    size_t carry_ = 0;
};

// A volume written to a temporary file, waiting to be renamed to its name.
struct PendingVolume {
    fs::path temp;
    std::string name;
};

// The archive or its volumes, each written to a temporary file beside its name; Commit
// renames them all once the last is complete. Whatever is not committed is removed when
// the set goes (an error, an interruption), so an older archive of that name stays.
class VolumeSet {
public:
    VolumeSet(const PackOptions& options, std::vector<uint8_t> prefix,
              std::optional<std::array<uint8_t, 8>> salt, PackResult& result)
        : options_(options), prefix_(std::move(prefix)), salt_(salt), result_(result) {
        std::snprintf(name_, sizeof name_, "%s", options.archivePath.c_str());
    }
    ~VolumeSet() { Abandon(); }
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;

    bool Start() {
        ArchiveOptions archiveOptions;
        if (first_) archiveOptions.modulePrefix = prefix_;
        archiveOptions.solid = options_.solid;
        archiveOptions.volume = options_.volumeSize > 0;
        archiveOptions.firstVolume = first_ && options_.volumeSize > 0;
        archiveOptions.numberedVolumes = options_.volumeSize > 0 && !options_.oldVolumeNames;
        archiveOptions.password = options_.password;
        archiveOptions.encryptHeaders = options_.encryptHeaders;
        archiveOptions.sharedSalt = salt_;
        if (options_.version36 && !options_.password.empty()) archiveOptions.encryptVersion = kUnpackVersion36;
        writer_ = std::make_unique<ArchiveWriter>(archiveOptions);
        // A self-extracting file is a program: it gets the execute bits a new program gets.
        const bool executable = first_ && !options_.sfxModule.empty();
        std::string why;
        FILE* file = CreateTempBeside(fs::path(name_), executable, temp_, why);
        if (file == nullptr) {
            result_.error = "cannot create a file beside " + std::string(name_) + ": " + why;
            return false;
        }
        if (!writer_->AdoptFile(file)) {
            result_.error = WriteFailure();
            return false;
        }
        return true;
    }

    ArchiveWriter& Writer() { return *writer_; }
    // What to tell when the current volume cannot be written: its name and the reason,
    // once each.
    std::string WriteFailure() const {
        const std::string& why = writer_->WriteError().empty() ? writer_->LastError() : writer_->WriteError();
        return "cannot write " + std::string(name_) + ": " + why;
    }
    // Why `what` failed: the writer's reason, or the file's when it could not be written.
    std::string Failure(const std::string& what) const {
        return writer_->WriteError().empty() ? what + ": " + writer_->LastError() : WriteFailure();
    }
    // The job's key derivations (the entries' keys; each volume's writer has its own
    // for the headers). Only the thread that writes the archive uses it.
    KeyCache& Keys() { return keys_; }
    // Bytes that still fit into the current volume (unlimited without volumes).
    uint64_t Room() const {
        if (options_.volumeSize == 0) return UINT64_MAX / 2;
        const uint64_t used = writer_->Position();
        return used + kEndBlockReserve >= options_.volumeSize ? 0 : options_.volumeSize - used - kEndBlockReserve;
    }

    // Removes every file written so far; the names they were meant for are not touched.
    void Abandon() {
        writer_.reset();
        std::error_code ec;
        if (!temp_.empty()) fs::remove(temp_, ec);
        temp_.clear();
        for (const PendingVolume& v : pending_) fs::remove(v.temp, ec);
        pending_.clear();
    }

    bool Finish(bool last) {
        EndOptions end;
        end.nextVolume = !last;
        if (options_.volumeSize > 0) end.volumeNumber = static_cast<uint16_t>(volumeNumber_);
        const bool closed = writer_->CloseFile(end);
        if (!closed) result_.error = WriteFailure();
        writer_.reset();
        pending_.push_back({temp_, name_});
        temp_.clear();
        if (!closed) return false;
        if (last) return true;
        if (!AdvanceVolumeName(name_, options_.oldVolumeNames)) {
            result_.error = "the next volume's name is too long";
            return false;
        }
        first_ = false;
        volumeNumber_++;
        return Start();
    }

    // The complete volumes, taken over by the caller (who renames or removes them).
    std::vector<PendingVolume> Release() { return std::exchange(pending_, {}); }

private:
    const PackOptions& options_;
    std::vector<uint8_t> prefix_;
    std::optional<std::array<uint8_t, 8>> salt_;
    PackResult& result_;
    std::unique_ptr<ArchiveWriter> writer_;
    KeyCache keys_;
    fs::path temp_;                      // the volume being written
    std::vector<PendingVolume> pending_;  // complete volumes
    char name_[kFileNameBufferSize];
    bool first_ = true;
    uint32_t volumeNumber_ = 0;
};

// Renames complete volumes to their names (the archive appears whole or not at all:
// nothing is renamed before every volume is complete); on a failure the ones not yet
// renamed are removed.
bool CommitVolumes(std::vector<PendingVolume>& volumes, PackResult& result) {
    std::error_code ec;
    result.written.clear();
    bool ok = true;
    for (const PendingVolume& v : volumes) {
        std::string why;
        if (ok && !ReplaceWith(v.temp, v.name, why)) {
            result.error = "cannot rename " + v.temp.string() + " to " + v.name + ": " + why;
            ok = false;
        }
        if (!ok) {
            fs::remove(v.temp, ec);
            continue;
        }
        result.written.push_back(v.name);
    }
    volumes.clear();
    return ok;
}

void RemoveVolumes(std::vector<PendingVolume>& volumes) {
    std::error_code ec;
    for (const PendingVolume& v : volumes) fs::remove(v.temp, ec);
    volumes.clear();
}

// One entry's packed data on its way out: encrypted when asked, split over volumes
// where it does not fit, each part's header completed when the part ends.
class EntryOutput {
public:
    EntryOutput(VolumeSet& volumes, const PackOptions& options, FileInput desc, uint64_t sizeHint, PackResult& result)
        : volumes_(volumes), options_(options), desc_(std::move(desc)), sizeHint_(sizeHint), result_(result) {}

    bool Begin() {
        if (desc_.encrypt && !cipher_.Start(options_.password, *desc_.salt, HandsOffKeys(desc_.unpackVersion), volumes_.Keys())) {
            result_.error = "the password gives no key";
            return false;
        }
        return BeginPart();
    }

    bool Write(std::span<const uint8_t> packed) {
        if (!desc_.encrypt) return Out(packed);
        sealed_.clear();
        cipher_.Apply(packed, sealed_);
        return Out(sealed_);
    }

    bool End(int64_t unpSize, uint32_t fileCrc) {
        if (desc_.encrypt) {
            sealed_.clear();
            cipher_.Finish(sealed_);
            if (!Out(sealed_)) return false;
        }
        return EndPart(unpSize, fileCrc, false);
    }

private:
    bool BeginPart() {
        FileInput part = desc_;
        part.extraFlags = static_cast<uint16_t>(part.extraFlags | (firstPart_ ? 0 : kFileSplitBefore));
        // Room for the header and at least a little data, or the next volume.
        if (options_.volumeSize > 0 && volumes_.Room() <= HeaderEstimate(part) + 16) {
            if (!volumes_.Finish(false)) return false;
        }
        if (!volumes_.Writer().BeginFile(part, sizeHint_)) {
            result_.error = volumes_.Failure("cannot store " + DisplayName());
            return false;
        }
        partCrc_ = 0xFFFFFFFFu;
        return true;
    }

    bool EndPart(int64_t unpSize, uint32_t fileCrc, bool continues) {
        const uint32_t crc = continues ? ~partCrc_ : fileCrc;  // a part that goes on: its own bytes
        if (!volumes_.Writer().EndFile(unpSize, crc, continues ? kFileSplitAfter : 0)) {
            result_.error = volumes_.Failure("cannot store " + DisplayName());
            return false;
        }
        return true;
    }

    bool Out(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            uint64_t room = volumes_.Room();
            if (room == 0) {
                if (!EndPart(desc_.unpSize, 0, true) || !volumes_.Finish(false)) return false;
                firstPart_ = false;
                if (!BeginPart()) return false;
                room = volumes_.Room();
                if (room == 0) {
                    result_.error = "the volume size is too small";
                    return false;
                }
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(room, bytes.size()));
            partCrc_ = Crc32Update(partCrc_, bytes.data(), n);
            if (!volumes_.Writer().AppendData(bytes.first(n))) {
                result_.error = volumes_.WriteFailure();
                return false;
            }
            result_.packedBytes += n;
            bytes = bytes.subspan(n);
        }
        return true;
    }

    std::string DisplayName() const { return desc_.name; }

    VolumeSet& volumes_;
    const PackOptions& options_;
    FileInput desc_;
    uint64_t sizeHint_;
    PackResult& result_;
    EntryCipher cipher_;
    std::vector<uint8_t> sealed_;
    uint32_t partCrc_ = 0xFFFFFFFFu;
    bool firstPart_ = true;
};

// Whether a file changed while it was read: its size or modification time now differ
// from when it was opened, or the bytes read are not as many as it had then.
bool ChangedWhileRead(const InputFile& file, bool knownAtOpen, uint64_t sizeAtOpen, int64_t timeAtOpen,
                      uint64_t bytesRead) {
    if (!knownAtOpen) return false;
    uint64_t size = 0;
    int64_t time = 0;
    if (!file.State(size, time)) return true;
    return bytesRead != sizeAtOpen || size != sizeAtOpen || time != timeAtOpen;
}

// A file of a non-solid archive read and coded ahead, possibly on another thread: its
// entry is independent of the others, so only the writing has to keep the order.
struct PreparedFile {
    bool ready = false;        // done (set under the engine's lock)
    bool usable = false;       // the whole file was read and coded; else it is packed as usual
    std::string skipReason;    // it could not be read: passed over with this reason
    std::vector<uint8_t> data;
    std::vector<uint8_t> packed;
    uint32_t crc = 0;
    PackFilter filter;
    bool compress = false;     // packed is smaller than data
    bool ppm = false;
    bool changed = false;      // the file changed while it was read (stored as read)
};

// Reads and codes `item` with `codec` as one non-solid entry, if it is below the size
// at which files are streamed.
void PrepareFile(const PackOptions& options, const InputItem& item, bool ppm, PackCodec& codec, PreparedFile& out) {
    // Interrupted: left to the writing thread, which stops at it.
    if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) return;
    InputFile file;
    std::string error;
    if (!file.Open(item.path, options.followLinks, error)) {
        out.skipReason = "cannot read: " + error;
        out.usable = true;
        return;
    }
    uint64_t sizeAtOpen = 0;
    int64_t timeAtOpen = 0;
    const bool knownAtOpen = file.State(sizeAtOpen, timeAtOpen);
    out.data.resize(static_cast<size_t>(std::min<uint64_t>((knownAtOpen ? sizeAtOpen : 0) + 1, kDecideBytes)));
    size_t size = 0;
    for (;;) {
        if (size == out.data.size()) {
            if (size >= kDecideBytes) return;  // large: streamed by the writing thread
            out.data.resize(std::min(kDecideBytes, size * 2 + 4096));
        }
        const int64_t n = file.Read(std::span<uint8_t>(out.data).subspan(size), error);
        if (n < 0) {
            out.skipReason = "cannot read: " + error;
            out.data = {};
            out.usable = true;
            return;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    out.data.resize(size);
    out.changed = ChangedWhileRead(file, knownAtOpen, sizeAtOpen, timeAtOpen, size);
    out.crc = Crc32(out.data);
    out.filter = FilterFor(options, item, out.data);
    out.ppm = ppm && size > 0;
    if (!codec.BeginStream(false, out.ppm, out.filter, out.packed) || !codec.StreamData(out.data, out.packed) ||
        !codec.EndStream(out.packed)) {
        return;  // the writing thread tries again and reports the failure
    }
    out.compress = out.packed.size() < out.data.size();
    if (!out.compress) out.packed = {};
    out.usable = true;
}

class PackRun {
public:
    PackRun(const PackOptions& options, PackResult& result, VolumeSet& volumes, PackCodec& codec,
            std::optional<std::array<uint8_t, 8>> salt, bool ppm)
        : options_(options), result_(result), volumes_(volumes), codec_(codec), salt_(salt), ppm_(ppm) {
        // Sized once: growing it for every file would clear megabytes per file.
        head_.resize(kDecideBytes);
        piece_.resize(kReadPiece);
    }

    void SetTotals(uint64_t files, uint64_t bytes) {
        totalFiles_ = files;
        totalBytes_ = bytes;
    }

    // False on a fatal error (result.error set); an item that cannot be read is skipped.
    // `prepared`: the file read and coded ahead (a non-solid archive), or null.
    bool Add(const InputItem& item, PreparedFile* prepared = nullptr) {
        if (Interrupted()) return false;
        FileInput desc;
        SetNames(desc, item.archiveName, options_.nameForm);
        int64_t ns = 0;
        if (ModificationTime(item.path, item.kind != InputKind::kLink, ns)) {
            if (SetTimes(ns, desc.dosTime, desc.mtime)) result_.clampedTimes++;
            if (!options_.extendedTimes) desc.mtime = ExtendedTime{};
        }
        SetHostAttributes(desc, item);
        desc.unpackVersion = options_.version36 ? kUnpackVersion36 : kUnpackVersion29;
        desc.method = kMethodStored;
        if (item.kind == InputKind::kFolder) {
            desc.isDirectory = true;
            EntryOutput out(volumes_, options_, desc, 0, result_);
            if (!out.Begin() || !out.End(0, 0)) return false;
            result_.foldersAdded++;
            return true;
        }
        desc.encrypt = !options_.password.empty();
        if (desc.encrypt) desc.salt = EntrySalt();
        if (item.kind == InputKind::kLink) {
            // The target as the entry's data, stored, so a reader can make the link again.
            const std::span<const uint8_t> target(reinterpret_cast<const uint8_t*>(item.linkTarget.data()),
                                                  item.linkTarget.size());
            desc.unpSize = static_cast<int64_t>(target.size());
            EntryOutput out(volumes_, options_, desc, target.size() + 16, result_);
            if (!out.Begin() || !out.Write(target) || !out.End(desc.unpSize, Crc32(target))) return false;
            result_.linksAdded++;
            return Done(0);
        }
        if (prepared != nullptr && prepared->usable) return AddPrepared(item, desc, *prepared);
        return AddFile(item, desc);
    }

    // True (with the error set) once the job was asked to stop.
    bool Interrupted() {
        if (options_.cancel == nullptr || !options_.cancel->load(std::memory_order_relaxed)) return false;
        result_.interrupted = true;
        result_.error = "interrupted";
        return true;
    }

private:
    bool AddPrepared(const InputItem& item, FileInput& desc, PreparedFile& file) {
        if (!file.skipReason.empty()) {
            Skip(item, file.skipReason);
            return true;
        }
        const uint64_t size = file.data.size();
        bytesDone_ += size;
        desc.method = file.compress ? kMethodPacked : kMethodStored;
        desc.unpSize = static_cast<int64_t>(size);
        EntryOutput out(volumes_, options_, desc, file.compress ? file.packed.size() + 16 : size + 16, result_);
        if (!out.Begin() || !out.Write(file.compress ? file.packed : file.data) ||
            !out.End(static_cast<int64_t>(size), file.crc)) {
            return false;
        }
        if (file.compress) {
            if (file.ppm) result_.ppmFiles++;
            if (file.filter.kind != StandardFilter::kNone) result_.filteredFiles++;
        } else {
            result_.storedFiles++;
        }
        result_.inputBytes += size;
        result_.filesAdded++;
        if (file.changed) NoteChanged(item);
        return Done(0);
    }

    void NoteChanged(const InputItem& item) {
        result_.changed.push_back(DisplayPath(item.path) + ": changed while it was read; stored as it was read");
    }

    std::vector<uint8_t> EntrySalt() {
        if (salt_) return {salt_->begin(), salt_->end()};
        std::vector<uint8_t> salt(8);
        for (auto& b : salt) b = static_cast<uint8_t>(random_());
        return salt;
    }

    bool Done(uint64_t bytes) {
        filesDone_++;
        if (options_.onProgress) options_.onProgress(filesDone_, bytesDone_ + bytes, totalFiles_, totalBytes_);
        return true;
    }

    void Skip(const InputItem& item, const std::string& why) {
        const std::string line = DisplayPath(item.path) + ": " + why;
        result_.skipped.push_back(line);
        if (options_.onSkip) options_.onSkip(line);
    }

    // Reads more of the file; false on a read error (reason in `error`).
    bool ReadMore(InputFile& file, std::span<uint8_t> into, size_t& got, std::string& error) {
        const int64_t n = file.Read(into, error);
        if (n < 0) return false;
        got = static_cast<size_t>(n);
        bytesDone_ += got;
        if (options_.onProgress) options_.onProgress(filesDone_, bytesDone_, totalFiles_, totalBytes_);
        return true;
    }

    bool AddFile(const InputItem& item, FileInput& desc) {
        InputFile file;
        std::string error;
        // With --follow-links a link named the file; otherwise a link in its place now
        // is not followed.
        if (!file.Open(item.path, options_.followLinks, error)) {
            Skip(item, "cannot read: " + error);
            return true;
        }
        uint64_t sizeAtOpen = 0;
        int64_t timeAtOpen = 0;
        const bool knownAtOpen = file.State(sizeAtOpen, timeAtOpen);
        // The first bytes decide: filter, and whether compressing pays.
        size_t headSize = 0;
        bool ended = false;
        while (headSize < kDecideBytes) {
            if (Interrupted()) return false;
            size_t got = 0;
            if (!ReadMore(file, std::span<uint8_t>(head_).subspan(headSize, std::min(kReadPiece, kDecideBytes - headSize)),
                          got, error)) {
                Skip(item, "cannot read: " + error);
                return true;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            headSize += got;
        }
        const std::span<const uint8_t> head(head_.data(), headSize);
        uint32_t crc = Crc32Update(0xFFFFFFFFu, head.data(), head.size());
        uint64_t total = headSize;
        const uint64_t sizeHint = std::max<uint64_t>(knownAtOpen ? sizeAtOpen : 0, headSize);
        // Room for what a compressed stream can grow to beyond its input, and the padding.
        const uint64_t packHint = sizeHint + sizeHint / 16 + 65536;

        bool compress = options_.method != PackMethod::kStore;
        packed_.clear();
        const bool continueSolid = options_.solid && !firstCompressed_;
        PackFilter filter;
        if (compress) {
            filter = FilterFor(options_, item, head);
            std::vector<PackSegment> layout = options_.segmentLayout;
            bool ok;
            if (!layout.empty()) {
                // Forced layouts (tests) code the whole file at once; they are small.
                if (!ended) {
                    result_.error = "a forced segment layout needs files below 4 MB";
                    return false;
                }
                ok = codec_.EncodeEntry(head, continueSolid, layout, filter, packed_);
                for (const PackSegment& s : layout) usedPpm_ = usedPpm_ || s.ppm;
            } else {
                usedPpm_ = ppm_ && headSize > 0;
                ok = codec_.BeginStream(continueSolid, usedPpm_, filter, packed_) && codec_.StreamData(head, packed_) &&
                     (!ended || codec_.EndStream(packed_));
            }
            if (!ok) {
                result_.error = "cannot compress " + DisplayPath(item.path) + ": the PPM model cannot be set up (memory)";
                return false;
            }
            // Outside a solid stream a file that does not shrink is stored as it is.
            if (!options_.solid && packed_.size() >= headSize) compress = false;
        }

        desc.method = compress ? kMethodPacked : kMethodStored;
        desc.solid = compress && continueSolid;
        desc.unpSize = static_cast<int64_t>(sizeHint);
        EntryOutput out(volumes_, options_, desc, compress ? packHint : sizeHint + 16, result_);
        if (!out.Begin()) return false;
        if (!out.Write(compress ? std::span<const uint8_t>(packed_) : head)) return false;
        while (!ended) {
            if (Interrupted()) return false;
            size_t got = 0;
            if (!ReadMore(file, piece_, got, error)) {
                result_.error = "read error in " + DisplayPath(item.path) + ": " + error;
                return false;
            }
            if (got == 0) break;
            const std::span<const uint8_t> data(piece_.data(), got);
            crc = Crc32Update(crc, data.data(), data.size());
            total += got;
            if (compress) {
                packed_.clear();
                if (!codec_.StreamData(data, packed_)) {
                    result_.error = "cannot compress " + DisplayPath(item.path);
                    return false;
                }
                if (!out.Write(packed_)) return false;
            } else if (!out.Write(data)) {
                return false;
            }
        }
        if (compress && !ended) {
            packed_.clear();
            if (!codec_.EndStream(packed_) || !out.Write(packed_)) return false;
        }
        if (!out.End(static_cast<int64_t>(total), ~crc)) return false;
        if (ChangedWhileRead(file, knownAtOpen, sizeAtOpen, timeAtOpen, total)) NoteChanged(item);
        if (compress) {
            firstCompressed_ = false;
            if (usedPpm_ && total > 0) result_.ppmFiles++;
            if (filter.kind != StandardFilter::kNone) result_.filteredFiles++;
        } else {
            result_.storedFiles++;
        }
        result_.inputBytes += total;
        result_.filesAdded++;
        return Done(0);
    }

    const PackOptions& options_;
    PackResult& result_;
    VolumeSet& volumes_;
    PackCodec& codec_;
    std::optional<std::array<uint8_t, 8>> salt_;
    bool ppm_;
    bool usedPpm_ = false;
    bool firstCompressed_ = true;
    std::vector<uint8_t> head_, piece_, packed_;
    std::random_device random_;
    uint64_t filesDone_ = 0, bytesDone_ = 0, totalFiles_ = 0, totalBytes_ = 0;
};

std::vector<fs::path> OutputNames(const PackOptions& options) {
    std::vector<fs::path> names = {fs::path(options.archivePath)};
    if (options.volumeSize == 0) return names;
    char name[kFileNameBufferSize];
    std::snprintf(name, sizeof name, "%s", options.archivePath.c_str());
    for (int i = 0; i < kVolumeNamesChecked && AdvanceVolumeName(name, options.oldVolumeNames); i++) {
        names.emplace_back(name);
    }
    return names;
}

// Packs the scanned items with one coder into the archive named in `options`.
// The volumes are renamed to their names when all are complete, or, with `keep`, handed
// over there complete but still under their temporary names.
void PackScanned(const PackOptions& options, bool ppm, std::vector<uint8_t> prefix, const std::vector<uint8_t>& comment,
                 bool commentUtf16, const InputList& items, PackResult& result,
                 std::vector<PendingVolume>* keep = nullptr) {
    uint64_t totalFiles = 0, regularFiles = 0;
    const uint64_t totalBytes = items.TotalSize();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items.Kind(i) == InputKind::kFolder) continue;
        totalFiles++;
        if (items.Kind(i) == InputKind::kFile) regularFiles++;
    }

    // One salt for the whole archive: the extractor derives the key once instead of
    // once per entry and header (see docs/kezpack.md for what that costs).
    std::optional<std::array<uint8_t, 8>> salt;
    if (!options.password.empty() && !options.saltPerEntry) {
        std::random_device device;
        std::array<uint8_t, 8> s{};
        for (auto& b : s) b = static_cast<uint8_t>(device());
        salt = s;
    }

    VolumeSet volumes(options, std::move(prefix), salt, result);
    if (!volumes.Start()) return;

    if (!options.commentFile.empty()) {
        SubBlockInput sub;
        sub.name = "CMT";
        if (commentUtf16) sub.attributes = 1;
        sub.unpSize = static_cast<int64_t>(comment.size());
        sub.fileCrc = Crc32(comment);
        if (options.commentCompressed) {
            LzEncoder encoder;
            sub.packedData = encoder.Encode(comment);
            sub.method = kMethodPacked;
        } else {
            sub.packedData = comment;
        }
        if (!volumes.Writer().AddSubBlock(sub)) {
            result.error = volumes.Failure("cannot store the comment");
            volumes.Abandon();
            return;
        }
    }

    PackCodecSettings codecSettings;
    codecSettings.ppmOrder = options.ppmOrder;
    codecSettings.ppmMemoryMb = options.ppmMemoryMb;
    PackCodec codec(codecSettings);
    PackCodecStats helperStats;
    PackRun run(options, result, volumes, codec, salt, ppm);
    run.SetTotals(totalFiles, totalBytes);
    // Entries of a non-solid archive are independent: a second thread reads and codes
    // files ahead while this one codes its share and writes every entry in order.
    const unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    const bool parallel = threads > 1 && !options.solid && options.method != PackMethod::kStore &&
                          options.segmentLayout.empty();
    // At most this many files wait ahead of the writer (memory stays bounded): file k
    // (counted among the regular files) is prepared in slot k % kAhead, which the file
    // kAhead before it has left by then.
    constexpr size_t kAhead = 8;
    std::array<PreparedFile, kAhead> prepared;
    const size_t fileCount = parallel ? static_cast<size_t>(regularFiles) : 0;
    std::mutex lock;
    std::condition_variable changed;
    size_t nextClaim = 0;   // the next file to be read and coded
    size_t claimCursor = 0; // where in `items` to look for it
    size_t written = 0;     // files written so far
    bool stop = false;
    // Claims the next file and prepares it; false when there is none left, or (without
    // `waitForRoom`) when it would run more than kAhead files ahead of the writer.
    auto prepareNext = [&](PackCodec& withCodec, bool waitForRoom) {
        size_t k;
        size_t at;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (waitForRoom) changed.wait(guard, [&] { return stop || nextClaim < written + kAhead; });
            if (stop || nextClaim >= fileCount || nextClaim >= written + kAhead) return false;
            k = nextClaim++;
            while (items.Kind(claimCursor) != InputKind::kFile) claimCursor++;
            at = claimCursor++;
        }
        PrepareFile(options, items[at], ppm, withCodec, prepared[k % kAhead]);
        {
            std::lock_guard<std::mutex> guard(lock);
            prepared[k % kAhead].ready = true;
        }
        changed.notify_all();
        return true;
    };
    std::thread helper;
    if (parallel && fileCount > 1) {
        helper = std::thread([&] {
            PackCodec helperCodec(codecSettings);
            while (prepareNext(helperCodec, true)) {
            }
            std::lock_guard<std::mutex> guard(lock);
            helperStats = helperCodec.stats();
        });
    }
    auto finishHelper = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        if (helper.joinable()) helper.join();
    };
    size_t fileNumber = 0;
    for (size_t index = 0; index < items.size(); ++index) {
        const InputItem item = items[index];
        PreparedFile* ahead = nullptr;
        if (parallel && item.kind == InputKind::kFile) {
            const size_t k = fileNumber++;
            PreparedFile& slot = prepared[k % kAhead];
            // Code files (this thread's share, maybe this one) until this one is ready.
            for (;;) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    if (slot.ready) break;
                    if (nextClaim > k) {
                        changed.wait(guard, [&] { return slot.ready; });
                        break;
                    }
                }
                prepareNext(codec, false);
            }
            ahead = &slot;
        }
        const bool ok = run.Add(item, ahead);
        if (ahead != nullptr) {
            PreparedFile done;  // the slot is emptied for the file kAhead later
            std::lock_guard<std::mutex> guard(lock);
            std::swap(*ahead, done);  // its memory goes once the lock is released
            written++;
        }
        changed.notify_all();
        if (!ok) {
            finishHelper();
            if (result.error.empty()) result.error = "cannot store " + DisplayPath(item.path);
            volumes.Abandon();
            return;
        }
    }
    finishHelper();

    if (!volumes.Finish(true)) {
        volumes.Abandon();
        return;
    }
    std::vector<PendingVolume> done = volumes.Release();
    if (keep != nullptr) {
        *keep = std::move(done);
    } else if (!CommitVolumes(done, result)) {
        return;
    }
    result.codec = codec.stats();
    result.codec.lzSegments += helperStats.lzSegments;
    result.codec.ppmSegments += helperStats.ppmSegments;
    result.codec.ppmResets += helperStats.ppmResets;
    result.codec.ppmRestarts += helperStats.ppmRestarts;
    result.codec.filterRecords += helperStats.filterRecords;
    result.ok = true;
}

// -m auto: packs the archive with LZ and with PPM at the same time (one thread each),
// each into temporary files of its own beside the archive, and keeps the smaller set of
// files (LZ when equal). So it never chooses the larger, and on two free cores it takes
// about as long as the slower coder alone. The two jobs share nothing they change:
// each has its own codec, key cache and writer.
void PackBothWays(const PackOptions& options, const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& comment,
                  bool commentUtf16, const InputList& items, PackResult& result) {
    PackOptions lzOptions = options, ppmOptions = options;
    lzOptions.method = PackMethod::kLz;
    ppmOptions.method = PackMethod::kPpm;
    // The PPM side reports nothing: the LZ side tells about the same items as they come.
    ppmOptions.onSkip = nullptr;
    ppmOptions.onProgress = nullptr;
    ppmOptions.onWarning = nullptr;
    PackResult lz = result, ppm = result;
    std::vector<PendingVolume> lzVolumes, ppmVolumes;
    std::thread ppmThread(
        [&] { PackScanned(ppmOptions, true, prefix, comment, commentUtf16, items, ppm, &ppmVolumes); });
    PackScanned(lzOptions, false, prefix, comment, commentUtf16, items, lz, &lzVolumes);
    ppmThread.join();

    auto total = [](const std::vector<PendingVolume>& volumes) {
        uint64_t size = 0;
        std::error_code e;
        for (const PendingVolume& v : volumes) size += fs::file_size(v.temp, e);
        return size;
    };
    if (!lz.ok || !ppm.ok) {
        result = !lz.ok ? lz : ppm;
        result.written.clear();
        result.ok = false;
        RemoveVolumes(lzVolumes);
        RemoveVolumes(ppmVolumes);
        return;
    }
    const bool ppmWins = total(ppmVolumes) < total(lzVolumes);
    result = ppmWins ? ppm : lz;
    RemoveVolumes(ppmWins ? lzVolumes : ppmVolumes);
    if (!CommitVolumes(ppmWins ? ppmVolumes : lzVolumes, result)) result.ok = false;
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
    if (options.volumeSize > 0 && options.volumeSize < 1024) {
        result.error = "the volume size must be at least 1024 bytes";
        return result;
    }

    std::vector<uint8_t> prefix;
    std::string why;
    if (!options.sfxModule.empty()) {
        if (!ReadSmallFile(options.sfxModule, prefix, why)) {
            result.error = "cannot read the module " + options.sfxModule + ": " + why;
            return result;
        }
        if (!CheckModule(prefix, why)) {
            result.error = "the module " + options.sfxModule + " " + why;
            return result;
        }
    }
    if (!options.messageBlock.empty()) {
        std::vector<uint8_t> block;
        if (!ReadSmallFile(options.messageBlock, block, why)) {
            result.error = "cannot read the message block " + options.messageBlock + ": " + why;
            return result;
        }
        if (!CheckMessageBlock(block, why)) {
            result.error = "the message block " + options.messageBlock + " " + why;
            return result;
        }
        prefix.insert(prefix.end(), block.begin(), block.end());
    }
    if (prefix.size() > kMaxArchiveOffset) {
        result.error = "the module and message block take " + std::to_string(prefix.size()) +
                       " bytes; the archive must begin within the first " + std::to_string(kMaxArchiveOffset);
        return result;
    }
    if (options.volumeSize > 0 && prefix.size() + 256 > options.volumeSize) {
        result.error = "the volume size is too small for the module in front";
        return result;
    }
    std::vector<uint8_t> comment;
    bool commentUtf16 = options.commentUtf16;
    if (!options.commentFile.empty()) {
        std::vector<uint8_t> text;
        if (!ReadSmallFile(options.commentFile, text, why)) {
            result.error = "cannot read the comment file " + options.commentFile + ": " + why;
            return result;
        }
        std::string warning;
        comment = PrepareComment(text, commentUtf16, warning);
        if (!warning.empty()) result.notices.push_back(warning);
    }

    ScanOptions scan;
    scan.followLinks = options.followLinks;
    scan.outputs = OutputNames(options);
    ScanResult found = ScanInputs(options.inputs, scan);
    if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
        result.interrupted = true;
        result.error = "interrupted";
        return result;
    }
    if (!found.error.empty()) {
        result.error = found.error;
        return result;
    }
    for (const std::string& line : found.skipped) {
        result.skipped.push_back(line);
        if (options.onSkip) options.onSkip(line);
    }
    for (const std::string& line : found.warnings) {
        result.warnings.push_back(line);
        if (options.onWarning) options.onWarning(line);
    }
    if (options.method != PackMethod::kAuto) {
        PackScanned(options, options.method == PackMethod::kPpm, std::move(prefix), comment, commentUtf16, found.items,
                    result);
    } else {
        PackBothWays(options, prefix, comment, commentUtf16, found.items, result);
    }
    if (!result.ok) return result;
    auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (found.hardLinkCopies > 0) {
        result.notices.push_back(count(found.hardLinkCopies, "file is a hard link", "files are hard links") +
                                 " to a file stored before; the archive holds no hard links, so each is stored as a "
                                 "copy of its own");
    }
    if (result.clampedTimes > 0) {
        result.notices.push_back(count(result.clampedTimes, "item has", "items have") +
                                 " a modification time outside 1980-01-01 .. 2107-12-31 (local time), which the "
                                 "archive cannot hold; stored as the nearest end of that range");
    }
    return result;
}

}  // namespace kez
