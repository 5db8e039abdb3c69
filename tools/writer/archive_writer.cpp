/*
 * Builds an archive as bytes, block by block: the constructor puts the module prefix, signature
 * and main block into the buffer `out_`, and each Add method builds a header that EmitBlock seals
 * (size, CRC-16 and, with encrypted headers, a fresh salt and AES encryption) and appends together
 * with the entry's data. Once a file is attached by OpenFile or AdoptFile, Flush drains `out_` to
 * it after every block and `written_` counts what the file already holds, so Position() is always
 * `written_ + out_.size()`. A streamed entry is written in three steps: BeginFile writes a header
 * with provisional sizes, AppendData writes the data, and EndFile rebuilds the header and
 * overwrites it in place through WriteAt, which needs the sealed header to keep its length. Only
 * one entry may be open at a time, and nothing can be added after Finish. Salts come from the
 * shared salt when set, otherwise from a SplitMix64 state seeded by the options or by the system's
 * random source.
 */
#include "writer/archive_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <random>
#include <utility>

#include "archive/block_format.h"
#include "platform/crc32.h"
#include "platform/file_handle.h"
#include "writer/aes_encryptor.h"

namespace kez {

namespace {

// A header's size is stored in a 16-bit field (prefix bytes 5 and 6), so no larger header can be
// described.
constexpr size_t kMaxHeaderSize = 0xFFFF;

void Put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
// Values go out low byte first, and Put32 builds on Put16: 0x12345678 becomes 78 56 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    Put8(out, v);
    Put8(out, v >> 8);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v);
    Put16(out, v >> 16);
}
void PutBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void PutText(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A prefix with CRC and size left 0; EmitBlock fills them in.
std::vector<uint8_t> StartHeader(uint8_t type, uint16_t flags) {
    std::vector<uint8_t> header;
    // The 7-byte prefix is CRC-16 (bytes 0-1), type (2), flags (3-4) and header size (5-6); later
    // code patches bytes 0-1 and 5-6 by these positions.
    Put16(header, 0);
    Put8(header, type);
    Put16(header, flags);
    Put16(header, 0);
    return header;
}

uint64_t SplitMix64(uint64_t& state) {
    // Adds a fixed odd increment to the state and mixes the sum with two multiply-xorshift rounds,
    // so a given seed always yields the same sequence of 64-bit values.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One time group of the extended-time field: its 4 bits and the bytes it announces.
uint32_t TimeGroup(const ExtendedTime& time) {
    if (!time.present) return 0;
    // Bit 8 marks the time present, bit 4 adds a second and the low two bits count the remainder
    // bytes; present, with addSecond and 2 bytes, gives 8|4|2 = 0xE.
    return 8u | (time.addSecond ? 4u : 0u) | (time.remainderBytes & 3u);
}

void PutExtendedTime(std::vector<uint8_t>& out, const ExtendedTime* times[4]) {
    uint32_t field = 0;
    // The modification time takes the top nibble (shift 12) and the archiving time the lowest, so
    // times present only for modification and access give 0xE0?0-style fields such as 0x8080.
    for (int i = 0; i < 4; i++) field |= TimeGroup(*times[i]) << ((3 - i) * 4);
    Put16(out, field);
    for (int i = 0; i < 4; i++) {
        const ExtendedTime& time = *times[i];
        if (!time.present) continue;
        // The modification time stores no DOS time of its own here; it shares the entry's DOS
        // time.
        if (i != 0) Put32(out, time.dosTime);
        const uint32_t count = time.remainderBytes & 3u;
        // Writes the `count` most significant of the three remainder bytes, lowest of them first:
        // with count 2 it writes remainder >> 8 and then remainder >> 16, and the lowest byte is
        // dropped.
        for (uint32_t j = 0; j < count; j++) Put8(out, time.remainder >> (8 * (j + 3 - count)));
    }
}

}  // namespace

std::string WideToUtf8(std::u16string_view wide) {
    std::string out;
    for (size_t i = 0; i < wide.size(); i++) {
        uint32_t c = wide[i];
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner falls through to the
        // three-byte branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        }
        // One to four bytes by range: below 0x80, below 0x800, below 0x10000, and above that.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<uint8_t> EncodeWideName(std::string_view name8, std::u16string_view wide) {
    // The high byte shared by most units that need one.
    std::array<uint32_t, 256> highCount{};
    for (char16_t unit : wide)
        if ((unit >> 8) != 0) highCount[unit >> 8]++;
    // `highCount[0]` is never counted, so `high` stays 0 only when no unit has a high byte; a tie
    // goes to the smaller high byte because the comparison is strict.
    uint32_t high = 0;
    for (uint32_t h = 1; h < 256; h++)
        if (highCount[h] > highCount[high]) high = h;

    std::vector<uint8_t> out;
    // The shared high byte opens the output; codes 1 and 3 (shifted) depend on it.
    out.push_back(static_cast<uint8_t>(high));
    size_t flagIndex = 0;
    // Starting at 4 makes the first code open a flag byte.
    int codesInFlag = 4;
    // Each flag byte takes four 2-bit codes from its top bits down and is inserted just before the
    // bytes of its first code, so flag bytes and data interleave; codes 0, 1 and 3 give 0b00011100
    // = 0x1C.
    auto addCode = [&](uint32_t code) {
        if (codesInFlag == 4) {
            flagIndex = out.size();
            out.push_back(0);
            codesInFlag = 0;
        }
        out[flagIndex] = static_cast<uint8_t>(out[flagIndex] | (code << (6 - 2 * codesInFlag)));
        codesInFlag++;
    };
    // Going through uint8_t keeps name bytes above 0x7F from sign-extending.
    auto nameByte = [&](size_t j) -> uint32_t { return static_cast<uint8_t>(name8[j]); };

    size_t j = 0;
    while (j < wide.size()) {
        // Runs of units that follow from the 8-bit name: as they stand (high byte 0) or
        // shifted by a constant correction under the shared high byte. A run takes 2 to
        // 129 units and pays off from 3 units on.
        size_t plain = 0;
        // The 129-unit cap keeps `plain - 2` within the seven low bits of the length byte, leaving
        // 0x80 free to mark a shifted run.
        while (j + plain < wide.size() && j + plain < name8.size() && plain < 129 &&
               wide[j + plain] == nameByte(j + plain))
            plain++;
        size_t shifted = 0;
        uint32_t correction = 0;
        if (j < name8.size() && (wide[j] >> 8) == high) {
            // The correction is taken modulo 256: unit 0x0441 against name byte 0xC1 under high
            // byte 0x04 gives (0x41 - 0xC1) & 0xFF = 0x80, and unit 0x0442 then matches name byte
            // 0xC2 since (0xC2 + 0x80) & 0xFF = 0x42.
            correction = (static_cast<uint32_t>(wide[j] & 0xFF) - nameByte(j)) & 0xFF;
            while (j + shifted < wide.size() && j + shifted < name8.size() && shifted < 129 &&
                   (wide[j + shifted] >> 8) == high &&
                   (wide[j + shifted] & 0xFF) == ((nameByte(j + shifted) + correction) & 0xFF))
                shifted++;
        }
        // On equal lengths the plain run wins, as it needs no correction byte; both kinds use code
        // 3 and store the run length minus 2.
        if (plain >= 3 && plain >= shifted) {
            addCode(3);
            out.push_back(static_cast<uint8_t>(plain - 2));
            j += plain;
        } else if (shifted >= 3) {
            addCode(3);
            out.push_back(static_cast<uint8_t>(0x80 | (shifted - 2)));
            out.push_back(static_cast<uint8_t>(correction));
            j += shifted;
        } else {
            // Single units: code 0 stores the low byte of a unit whose high byte is 0, code 1 the
            // low byte under the shared high byte, code 2 both bytes, low first. A zero high byte
            // is tested first, so it wins when `high` is also 0.
            const char16_t unit = wide[j];
            if ((unit >> 8) == 0) {
                addCode(0);
                out.push_back(static_cast<uint8_t>(unit));
            } else if ((unit >> 8) == high) {
                addCode(1);
                out.push_back(static_cast<uint8_t>(unit));
            } else {
                addCode(2);
                out.push_back(static_cast<uint8_t>(unit));
                out.push_back(static_cast<uint8_t>(unit >> 8));
            }
            j++;
        }
    }
    return out;
}

// The method, unpack version and other fields keep the FileInput defaults; only the name, time,
// data, size and CRC-32 come from the arguments.
FileInput StoredFile(std::string name, std::span<const uint8_t> data, uint32_t dosTime) {
    FileInput file;
    file.name = std::move(name);
    file.dosTime = dosTime;
    file.packedData.assign(data.begin(), data.end());
    file.unpSize = static_cast<int64_t>(data.size());
    file.fileCrc = Crc32(data);
    return file;
}

ArchiveWriter::ArchiveWriter(ArchiveOptions options) : options_(std::move(options)) {
    // A nonzero seed makes every made salt reproducible; 0 takes two 32-bit draws from the random
    // device as the upper and lower halves.
    saltState_ = options_.saltSeed;
    if (saltState_ == 0) {
        std::random_device device;
        saltState_ = (static_cast<uint64_t>(device()) << 32) | device();
    }
    // Offsets and Position() therefore count the module prefix, and the main block is in the
    // buffer before the first Add.
    out_ = options_.modulePrefix;
    WriteMainBlock();
}

ArchiveWriter::~ArchiveWriter() {
    // The file is closed without an end block; only CloseFile or SaveTo add one. The password
    // bytes are then overwritten with zeros.
    if (file_ != nullptr) std::fclose(file_);
    for (char& c : options_.password) c = 0;
}

bool ArchiveWriter::Fail(std::string message) {
    // Always false, so a caller can `return Fail(...)` and keep the message for LastError().
    lastError_ = std::move(message);
    return false;
}

void ArchiveWriter::MakeSalt(uint8_t* out) {
    if (options_.sharedSalt) {
        std::copy(options_.sharedSalt->begin(), options_.sharedSalt->end(), out);
        return;
    }
    // One generator value per salt, written low byte first.
    const uint64_t value = SplitMix64(saltState_);
    for (size_t i = 0; i < kSaltSize; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void ArchiveWriter::WriteMainBlock() {
    uint8_t signature[kSignatureSize];
    MakeSignature(signature);
    // The signature goes out unsealed in front of the main block; the main block itself never
    // passes through EmitBlock, so it is neither salted nor encrypted even when headers are.
    out_.insert(out_.end(), signature, signature + kSignatureSize);
    uint16_t flags = options_.extraMainFlags;
    if (options_.volume) flags |= kMainVolume;
    if (options_.commentFlag) flags |= kMainComment;
    if (options_.locked) flags |= kMainLocked;
    if (options_.solid) flags |= kMainSolid;
    if (options_.numberedVolumes) flags |= kMainNumberedVolumes;
    if (options_.encryptHeaders) flags |= kMainEncryptedHeaders;
    if (options_.firstVolume) flags |= kMainFirstVolume;
    if (options_.encryptVersion) flags |= kMainEncryptVersion;
    std::vector<uint8_t> header = StartHeader(kBlockMain, flags);
    // The 16-bit and 32-bit fields that follow the prefix are written as zero.
    Put16(header, 0);
    Put32(header, 0);
    // With an encryption version the header grows by one byte to 14, so with the comment flag that
    // byte falls outside the CRC.
    if (options_.encryptVersion) Put8(header, *options_.encryptVersion);
    header[5] = static_cast<uint8_t>(header.size());
    header[6] = static_cast<uint8_t>(header.size() >> 8);
    // With the comment flag the reader checks only the 13 fixed bytes.
    const uint16_t crc = HeaderCrc16(std::span<const uint8_t>(header).first(
        (flags & kMainComment) != 0 ? std::min(header.size(), kMainBlockSize) : header.size()));
    header[0] = static_cast<uint8_t>(crc);
    header[1] = static_cast<uint8_t>(crc >> 8);
    // Noted before appending, so BlockOffsets()[0] is the main block's start, behind the prefix
    // and signature.
    NoteBlock(out_.size());
    PutBytes(out_, header);
}

bool ArchiveWriter::EncryptData(std::vector<uint8_t>& data, std::span<const uint8_t> salt, bool handsOff) {
    // A fresh encryptor per call starts its chain anew; `keys_` keeps the derivations so repeated
    // salts are not derived again.
    AesEncryptor encryptor;
    if (!encryptor.InitFromPassword(options_.password, salt, handsOff, keys_)) return false;
    // Zero padding to whole 16-byte blocks: 20 bytes become 32 and empty data stays empty, so the
    // stored packed size is the padded one.
    data.resize((data.size() + 15) & ~size_t{15}, 0);
    encryptor.EncryptCbc(data);
    return true;
}

bool ArchiveWriter::SealHeader(std::vector<uint8_t>& header, const uint8_t* salt, std::vector<uint8_t>& sealed) {
    if (header.size() > kMaxHeaderSize) return Fail("header larger than 65535 bytes");
    header[5] = static_cast<uint8_t>(header.size());
    header[6] = static_cast<uint8_t>(header.size() >> 8);
    // File blocks with the old-comment flag are checked only over their fields; the
    // writer never adds a comment behind them, so the whole header is the same thing.
    const uint16_t crc = HeaderCrc16(header);
    header[0] = static_cast<uint8_t>(crc);
    header[1] = static_cast<uint8_t>(crc >> 8);
    sealed.clear();
    if (options_.encryptHeaders) {
        if (options_.password.empty()) return Fail("encrypted headers need a password");
        std::vector<uint8_t> body = header;
        // Header keys follow the main block's encryption version, 0 when none is set.
        const bool handsOff = HandsOffKeys(options_.encryptVersion.value_or(0));
        if (!EncryptData(body, std::span<const uint8_t>(salt, kSaltSize), handsOff))
            return Fail("the password gives no key");
        // A sealed header is the salt followed by the padded ciphertext, so its length is the salt
        // size plus a multiple of 16.
        sealed.insert(sealed.end(), salt, salt + kSaltSize);
        PutBytes(sealed, body);
    } else {
        sealed = header;
    }
    return true;
}

bool ArchiveWriter::EmitBlock(std::vector<uint8_t>& header, std::span<const uint8_t> data) {
    if (finished_) return Fail("the archive is already finished");
    // Appending a block while an entry is open would put it between that entry's header and its
    // data.
    if (open_) return Fail("an entry is still being written");
    // Stays zero without encrypted headers, where SealHeader does not use it.
    uint8_t salt[kSaltSize] = {};
    if (options_.encryptHeaders) MakeSalt(salt);
    std::vector<uint8_t> sealed;
    if (!SealHeader(header, salt, sealed)) return false;
    // Taken before appending so the recorded offset is the block's first byte.
    const uint64_t offset = Position();
    PutBytes(out_, sealed);
    PutBytes(out_, data);
    NoteBlock(offset);
    return Flush();
}

bool ArchiveWriter::FailWrite() {
    // The system's reason, taken before anything else can change errno.
    const int error = errno;
    // Only the first failure's reason is kept; later failures repeat it.
    if (!writeFailed_) {
        ioError_ = error != 0 ? std::error_code(error, std::generic_category()).message()
                              : std::string("the file took fewer bytes than were written");
    }
    writeFailed_ = true;
    return Fail("cannot write the archive: " + ioError_);
}

bool ArchiveWriter::Flush() {
    // Once a write has failed, every later Flush fails with the first reason.
    if (writeFailed_) return Fail("cannot write the archive: " + ioError_);
    // Without a file the bytes stay in `out_`, which is how the in-memory mode works.
    if (file_ == nullptr || out_.empty()) return true;
    // Cleared so that a short write with no system error can be told apart in FailWrite.
    errno = 0;
    const bool ok = std::fwrite(out_.data(), 1, out_.size(), file_) == out_.size();
    // The buffer counts as written and is emptied in any case; `writeFailed_` then blocks further
    // writes.
    written_ += out_.size();
    out_.clear();
    return ok || FailWrite();
}

namespace {
// The 64-bit seek calls keep offsets beyond 2 GiB reachable on both platforms.
bool SeekTo(FILE* file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
bool SeekToEnd(FILE* file) {
#ifdef _WIN32
    return _fseeki64(file, 0, SEEK_END) == 0;
#else
    return fseeko(file, 0, SEEK_END) == 0;
#endif
}
}  // namespace

bool ArchiveWriter::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    // Flush always writes the whole buffer, so an offset at or past `written_` lies wholly in
    // `out_` and can be patched there without touching the file.
    if (offset >= written_) {
        std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(offset - written_));
        return true;
    }
    // Pending bytes go out first, so the seek back does not leave them stranded behind the
    // rewritten range.
    if (!Flush()) return false;
    errno = 0;
    // After the overwrite the file position returns to the end so the next append continues the
    // archive.
    if (!SeekTo(file_, offset) || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        !SeekToEnd(file_)) {
        return FailWrite();
    }
    return true;
}

bool ArchiveWriter::OpenFile(const std::string& path) {
    if (file_ != nullptr) return Fail("the archive file is already open");
    // "wb" truncates an existing file; the Flush below writes everything built so far.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return Fail("cannot create " + path);
    return Flush();
}

bool ArchiveWriter::AdoptFile(FILE* file) {
    if (file_ != nullptr) {
        // The writer owns `file` even when it refuses it, so it closes it here.
        std::fclose(file);
        return Fail("the archive file is already open");
    }
    file_ = file;
    return Flush();
}

bool ArchiveWriter::CloseFile(const EndOptions& end) {
    if (file_ == nullptr) return Fail("no archive file is open");
    // Finish appends the end block, which EmitBlock already tries to flush.
    Finish(end);
    const bool flushed = Flush();
    errno = 0;
    // What the C library still holds goes out here: a full disk often shows only now.
    const bool closed = std::fclose(file_) == 0;
    // The handle is dropped even when closing failed, so a second CloseFile reports that no file
    // is open.
    file_ = nullptr;
    // A failed close is reported first; otherwise the result of the flush decides.
    if (!closed) return FailWrite();
    return flushed;
}

bool ArchiveWriter::BuildFileHeader(const FileInput& file, uint64_t packSize, bool large, bool hasSalt,
                                    const uint8_t* salt, std::vector<uint8_t>& header) {
    if (file.name.empty() && file.wideName.empty()) return Fail("empty name");
    if (file.name.size() > kMaxNameChars || file.wideName.size() > kMaxNameChars) return Fail("name above 1023 characters");
    if (file.unpSize < 0) return Fail("negative unpacked size");

    uint16_t flags = file.extraFlags;
    // Dictionary bits live in flag bits 5 to 7, where 7 is the directory pattern: dictionaryBits 3
    // gives 0x60, and 7 or more marks a directory.
    if (file.isDirectory || file.dictionaryBits >= 7) flags |= kFileDirectory;
    else flags |= static_cast<uint16_t>(file.dictionaryBits << 5);
    if (file.solid) flags |= kFileSolid;

    std::vector<uint8_t> nameField;
    switch (file.nameForm) {
        case NameForm::kEightBit:
            PutText(nameField, file.name);
            break;
        case NameForm::kUtf8:
            if (file.wideName.empty()) return Fail("a UTF-8 name needs the 16-bit name");
            PutText(nameField, WideToUtf8(file.wideName));
            flags |= kFileUnicodeName;
            break;
        case NameForm::kEncoded16:
            if (file.wideName.empty()) return Fail("an encoded 16-bit name needs the 16-bit name");
            PutText(nameField, file.name);
            nameField.push_back(0);
            PutBytes(nameField, EncodeWideName(file.name, file.wideName));
            flags |= kFileUnicodeName;
            break;
    }
    // The whole name field, the 8-bit part and any encoded part included, must stay below the
    // reader's scratch size.
    if (nameField.size() >= kNameScratchSize) return Fail("name field above 4095 bytes");
    if (file.encrypt) flags |= kFileEncrypted;
    if (hasSalt) flags |= kFileHasSalt;
    const ExtendedTime* times[4] = {&file.mtime, &file.ctime, &file.atime, &file.arctime};
    const bool extendedTime = file.mtime.present || file.ctime.present || file.atime.present || file.arctime.present;
    if (extendedTime) flags |= kFileExtendedTime;
    if (large) flags |= kFileLargeSizes;

    const uint64_t unpSize = static_cast<uint64_t>(file.unpSize);
    // Hosts of the DOS family mark a folder in its attributes too; other hosts store
    // their own attribute word (a Unix mode), which must stay as it is.
    const bool dosAttributes = file.hostOS <= kHostLastDosLike;
    header = StartHeader(kBlockFile, flags);
    // Only the low 32 bits go here; with `large` the high halves follow the attributes.
    Put32(header, static_cast<uint32_t>(packSize));
    // Without the high parts the unknown-size marker is stored; with them the given size is stored
    // as it stands.
    Put32(header, file.unknownSize && !large ? 0xFFFFFFFFu : static_cast<uint32_t>(unpSize));
    Put8(header, file.hostOS);
    Put32(header, file.fileCrc);
    Put32(header, file.dosTime);
    Put8(header, file.unpackVersion);
    Put8(header, file.method);
    Put16(header, static_cast<uint32_t>(nameField.size()));
    Put32(header, file.isDirectory && dosAttributes ? (file.attributes | kAttrDirectory) : file.attributes);
    if (large) {
        Put32(header, static_cast<uint32_t>(packSize >> 32));
        Put32(header, static_cast<uint32_t>(unpSize >> 32));
    }
    // Order behind the fixed fields: name, then salt, then extended times.
    PutBytes(header, nameField);
    if (hasSalt) PutBytes(header, std::span<const uint8_t>(salt, kSaltSize));
    if (extendedTime) PutExtendedTime(header, times);
    return true;
}

bool ArchiveWriter::AddFile(const FileInput& file) {
    // A copy, so encryption and padding leave the caller's FileInput unchanged.
    std::vector<uint8_t> data = file.packedData;
    uint8_t salt[kSaltSize] = {};
    bool hasSalt = false;
    if (file.encrypt) {
        if (options_.password.empty()) return Fail("encryption needs a password");
        // A given salt wins; otherwise `noSalt` leaves the salt field out, and only then is one
        // made.
        if (file.salt) {
            if (file.salt->size() != kSaltSize) return Fail("a salt has 8 bytes");
            std::copy(file.salt->begin(), file.salt->end(), salt);
            hasSalt = true;
        } else if (!file.noSalt) {
            MakeSalt(salt);
            hasSalt = true;
        }
        const std::span<const uint8_t> saltView = hasSalt ? std::span<const uint8_t>(salt) : std::span<const uint8_t>();
        if (!EncryptData(data, saltView, HandsOffKeys(file.unpackVersion)))
            return Fail("the password gives no key");
    }
    const uint64_t packSize = data.size();
    const uint64_t unpSize = static_cast<uint64_t>(file.unpSize);
    // Decided after encryption, since padding can push the packed size past 32 bits; an unknown
    // size never forces the high parts.
    const bool large = file.largeSizes || packSize > 0xFFFFFFFFull || (!file.unknownSize && unpSize > 0xFFFFFFFFull);
    std::vector<uint8_t> header;
    if (!BuildFileHeader(file, packSize, large, hasSalt, salt, header)) return false;
    return EmitBlock(header, data);
}

bool ArchiveWriter::BeginFile(const FileInput& file, uint64_t sizeHint) {
    if (finished_) return Fail("the archive is already finished");
    if (open_) return Fail("an entry is still being written");
    // The caller encrypts the streamed data itself, so the salt must be known to both sides before
    // the header is written.
    if (file.encrypt && (!file.salt || file.salt->size() != kSaltSize))
        return Fail("a streamed encrypted entry needs its 8-byte salt");
    if (file.encrypt && options_.password.empty()) return Fail("encryption needs a password");
    OpenEntry entry;
    entry.file = file;
    entry.file.packedData.clear();
    // Fixed now from the hint, because the header must keep its length when EndFile rewrites it.
    entry.large = file.largeSizes || sizeHint > 0xFFFFFFFFull ||
                  (!file.unknownSize && static_cast<uint64_t>(file.unpSize) > 0xFFFFFFFFull);
    uint8_t salt[kSaltSize] = {};
    if (file.encrypt) std::copy(file.salt->begin(), file.salt->end(), salt);
    std::vector<uint8_t> header;
    if (!BuildFileHeader(entry.file, 0, entry.large, file.encrypt, salt, header)) return false;
    // The header salt is kept in the entry so EndFile seals the rewritten header with the same
    // salt.
    if (options_.encryptHeaders) MakeSalt(entry.headerSalt);
    std::vector<uint8_t> sealed;
    if (!SealHeader(header, entry.headerSalt, sealed)) return false;
    entry.headerOffset = Position();
    entry.headerSize = sealed.size();
    // Noted before appending so the offset is the header's first byte; in file mode nothing is
    // recorded.
    NoteBlock(entry.headerOffset);
    PutBytes(out_, sealed);
    open_ = std::move(entry);
    return Flush();
}

bool ArchiveWriter::AppendData(std::span<const uint8_t> data) {
    if (!open_) return Fail("no entry is being written");
    open_->packSize += data.size();
    // With a file and an empty buffer the data goes straight out, without a copy into `out_`.
    if (file_ != nullptr && out_.empty()) {
        if (writeFailed_) return Fail("cannot write the archive: " + ioError_);
        errno = 0;
        if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return FailWrite();
        written_ += data.size();
        return true;
    }
    PutBytes(out_, data);
    return Flush();
}

bool ArchiveWriter::EndFile(int64_t unpSize, uint32_t fileCrc, uint16_t extraFlags) {
    if (!open_) return Fail("no entry is being written");
    OpenEntry entry = std::move(*open_);
    // The entry is closed before the checks, so a failing EndFile still ends the streaming.
    open_.reset();
    // Without the high parts the header cannot hold sizes above 32 bits, and making room would
    // change its length.
    if (!entry.large && (entry.packSize > 0xFFFFFFFFull || static_cast<uint64_t>(unpSize) > 0xFFFFFFFFull))
        return Fail("the entry grew beyond the size its header can hold");
    entry.file.unpSize = unpSize;
    entry.file.fileCrc = fileCrc;
    entry.file.extraFlags = static_cast<uint16_t>(entry.file.extraFlags | extraFlags);
    uint8_t salt[kSaltSize] = {};
    if (entry.file.encrypt) std::copy(entry.file.salt->begin(), entry.file.salt->end(), salt);
    std::vector<uint8_t> header;
    if (!BuildFileHeader(entry.file, entry.packSize, entry.large, entry.file.encrypt, salt, header)) return false;
    std::vector<uint8_t> sealed;
    if (!SealHeader(header, entry.headerSalt, sealed)) return false;
    // Only the sizes, CRC and flags may change; anything else that alters the sealed length makes
    // an in-place rewrite impossible.
    if (sealed.size() != entry.headerSize) return Fail("the header changed its length");
    return WriteAt(entry.headerOffset, sealed);
}

bool ArchiveWriter::AddFolder(std::string name, uint32_t dosTime) {
    FileInput folder;
    folder.name = std::move(name);
    folder.isDirectory = true;
    folder.attributes = kAttrDirectory;
    folder.dosTime = dosTime;
    // No data is given, so the packed size, unpacked size and CRC are all 0.
    folder.unpackVersion = kUnpackVersion20;
    return AddFile(folder);
}

bool ArchiveWriter::AddSubBlock(const SubBlockInput& sub) {
    if (sub.name.empty() || sub.name.size() > kMaxNameChars) return Fail("sub-block name empty or too long");
    uint16_t flags = sub.extraFlags;
    std::vector<uint8_t> data = sub.packedData;
    uint8_t salt[kSaltSize] = {};
    bool hasSalt = false;
    if (sub.encrypt) {
        if (options_.password.empty()) return Fail("encryption needs a password");
        // An encrypted sub-block always gets a salt field: a given 8-byte one or a made one.
        flags |= kFileEncrypted;
        if (sub.salt) {
            if (sub.salt->size() != kSaltSize) return Fail("a salt has 8 bytes");
            std::copy(sub.salt->begin(), sub.salt->end(), salt);
        } else {
            MakeSalt(salt);
        }
        hasSalt = true;
        flags |= kFileHasSalt;
        if (!EncryptData(data, salt, HandsOffKeys(sub.unpackVersion))) return Fail("the password gives no key");
    }
    // The reader finds the header-embedded data by the header size alone, so a
    // sub-block carries neither high size parts nor extended times.
    if (data.size() > 0xFFFFFFFFull || static_cast<uint64_t>(sub.unpSize) > 0xFFFFFFFFull)
        return Fail("sub-block data above 4 GiB");
    // The same fixed fields as a file header, then the name, the embedded data and the salt.
    std::vector<uint8_t> header = StartHeader(kBlockSub, flags);
    Put32(header, static_cast<uint32_t>(data.size()));
    Put32(header, static_cast<uint32_t>(sub.unpSize));
    Put8(header, sub.hostOS);
    Put32(header, sub.fileCrc);
    Put32(header, sub.dosTime);
    Put8(header, sub.unpackVersion);
    Put8(header, sub.method);
    Put16(header, static_cast<uint32_t>(sub.name.size()));
    Put32(header, sub.attributes);
    PutText(header, sub.name);
    PutBytes(header, sub.subData);
    if (hasSalt) PutBytes(header, salt);
    return EmitBlock(header, data);
}

bool ArchiveWriter::AddRawBlock(uint8_t type, uint16_t flags, std::span<const uint8_t> body,
                                std::span<const uint8_t> data) {
    // The caller supplies everything after the prefix; EmitBlock fills in the CRC and size.
    std::vector<uint8_t> header = StartHeader(type, flags);
    PutBytes(header, body);
    return EmitBlock(header, data);
}

std::vector<uint8_t> ArchiveWriter::Finish(const EndOptions& end) {
    // The end block is added once; a failed EmitBlock still marks the archive finished.
    if (!finished_) {
        uint16_t flags = 0;
        if (end.nextVolume) flags |= kEndNextVolume;
        if (end.dataCrc) flags |= kEndDataCrc;
        if (end.reservedZeros) flags |= kEndReservedZeros;
        if (end.volumeNumber) flags |= kEndVolumeNumber;
        std::vector<uint8_t> header = StartHeader(kBlockEnd, flags);
        if (end.dataCrc) Put32(header, *end.dataCrc);
        if (end.volumeNumber) Put16(header, *end.volumeNumber);
        if (end.reservedZeros) header.insert(header.end(), 7, 0);
        EmitBlock(header, {});
        finished_ = true;
    }
    // In file mode the buffer has been flushed, so normally nothing is returned.
    return out_;
}

bool ArchiveWriter::SaveTo(const std::string& path, const EndOptions& end) {
    // With an open file the archive is already there, so `path` is not used.
    if (file_ != nullptr) return CloseFile(end);
    const std::vector<uint8_t> bytes = Finish(end);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail("cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    // A failed write and a failed close give the same error.
    if (!written || !closed) return Fail("cannot write " + path);
    return true;
}

}  // namespace kez
