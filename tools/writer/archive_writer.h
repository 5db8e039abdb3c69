// Writes archives in the module's format: an optional module in front, the signature,
// the main block, file blocks with their (already packed) data, folders, sub-blocks, any
// other block as given, and the end block; names in 8-bit, UTF-8 or encoded 16-bit form;
// DOS and extended times; AES-128 encryption of entry data and of the headers.
//
// The writer stores what the caller packed: the caller supplies the packed bytes, the
// method and the unpack version (stored data: method "0"; the codecs plug in their
// encoders by passing their output). The archive is built in memory; Finish() adds the
// end block and hands the bytes out, SaveTo() writes them to a file.
//
// Typical use:
//   ArchiveWriter writer({.password = "secret", .encryptHeaders = true});
//   writer.AddFile(StoredFile("docs\\readme.txt", bytes));
//   writer.AddFolder("docs");
//   std::vector<uint8_t> archive = writer.Finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_format.h"
#include "crypt/key_derivation.h"
#include "unpack/lz_format.h"

namespace kez {

// How an entry's name is stored.
enum class NameForm {
    kEightBit,     // the 8-bit name only
    kUtf8,         // the 16-bit name as UTF-8 (no zero byte in the field); the reader
                   // rebuilds the 8-bit name from it
    kEncoded16,    // the 8-bit name, a zero byte and the compact 16-bit encoding
};

// One time of the extended-time field. For the modification time the date comes from
// the entry's DOS time; the other times carry their own DOS date and time.
struct ExtendedTime {
    bool present = false;
    uint32_t dosTime = 0;       // creation, access and archiving times only
    bool addSecond = false;     // one second later than the DOS time says
    uint8_t remainderBytes = 0;  // 0..3 most significant bytes of `remainder` stored
    uint32_t remainder = 0;     // 24-bit sub-second part in 100 ns units
};

struct ArchiveOptions {
    std::vector<uint8_t> modulePrefix;  // bytes in front of the archive
    bool solid = false;
    bool volume = false;
    bool firstVolume = false;
    bool numberedVolumes = false;
    bool locked = false;
    bool commentFlag = false;    // main block flag 0x0002 (no embedded comment is written)
    uint16_t extraMainFlags = 0;  // any further main block flags, as stored
    // Password for encrypted entries and encrypted headers (8-bit, ANSI code page).
    std::string password;
    bool encryptHeaders = false;
    // Stored as the main block's encryption version byte when set; 36 or more selects
    // the key derivation mode that leaves its input alone.
    std::optional<uint8_t> encryptVersion;
    // Seed of the salts the writer makes itself (header salts, entry salts not given);
    // 0 takes one from the system's random source.
    uint64_t saltSeed = 0;
    // When set, every encrypted header and every encrypted entry that brings no salt of
    // its own uses this salt: the extractor then derives the key once for the archive.
    std::optional<std::array<uint8_t, 8>> sharedSalt;
};

struct FileInput {
    std::string name;         // 8-bit name (OEM code page), "\" as the separator
    std::u16string wideName;  // used by kUtf8 and kEncoded16; empty for none
    NameForm nameForm = NameForm::kEightBit;
    bool isDirectory = false;
    uint32_t attributes = 0x20;
    uint8_t hostOS = kHostWin32;
    uint32_t dosTime = 0;
    ExtendedTime mtime, ctime, atime, arctime;
    uint8_t unpackVersion = kUnpackVersion29;
    uint8_t method = kMethodStored;
    std::vector<uint8_t> packedData;   // written behind the header (encrypted if asked)
    int64_t unpSize = 0;
    bool unknownSize = false;          // store 0xFFFFFFFF as the unpacked size
    uint32_t fileCrc = 0;              // CRC-32 of the unpacked data
    bool solid = false;
    uint8_t dictionaryBits = 0;        // 0..6; 7 marks a directory
    bool largeSizes = false;           // store the high size parts even when 0
    bool encrypt = false;              // encrypt packedData with the archive password
    std::optional<std::vector<uint8_t>> salt;  // 8 bytes; encrypted entries get a made one when absent
    bool noSalt = false;               // encrypted without a salt field
    uint16_t extraFlags = 0;           // further flags, as stored (split, version, ...)
};

struct SubBlockInput {
    std::string name;                  // "CMT", "ACL", "STM", ...
    std::vector<uint8_t> subData;      // data inside the header, behind the name
    std::vector<uint8_t> packedData;   // data behind the header
    int64_t unpSize = 0;
    uint32_t fileCrc = 0;
    uint8_t unpackVersion = kUnpackVersion29;
    uint8_t method = kMethodStored;
    uint32_t attributes = 0;
    uint8_t hostOS = kHostWin32;
    uint32_t dosTime = 0;
    bool encrypt = false;
    std::optional<std::vector<uint8_t>> salt;
    uint16_t extraFlags = 0;
};

struct EndOptions {
    bool nextVolume = false;
    std::optional<uint32_t> dataCrc;
    std::optional<uint16_t> volumeNumber;
    bool reservedZeros = false;  // seven zero bytes at the end of the block
};

// A stored file: method "0", unpacked size and CRC taken from `data`.
FileInput StoredFile(std::string name, std::span<const uint8_t> data, uint32_t dosTime = 0);

// The compact 16-bit form of `wide` relative to the 8-bit name `name8`: a high byte,
// then groups of four 2-bit codes with their bytes. The reader's decoder turns it back
// into `wide` exactly.
std::vector<uint8_t> EncodeWideName(std::string_view name8, std::u16string_view wide);

// UTF-16 to UTF-8 (unpaired surrogates are encoded as they stand).
std::string WideToUtf8(std::u16string_view wide);

class ArchiveWriter {
public:
    explicit ArchiveWriter(ArchiveOptions options = {});
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Each Add returns false (and leaves the archive unchanged, with LastError() saying
    // why) when the entry cannot be stored: a header above 65535 bytes, a name above
    // 1023 characters or empty, encryption without a password, a bad salt, after Finish.
    bool AddFile(const FileInput& file);
    // A folder: directory bits, attribute 0x10, no data.
    bool AddFolder(std::string name, uint32_t dosTime = 0);
    bool AddSubBlock(const SubBlockInput& sub);
    // Any block: `body` is the header after the 7-byte prefix, `data` follows the header.
    // With flag 0x8000 the caller puts the 32-bit data size first in `body`. Encrypted
    // with the headers when the archive encrypts them.
    bool AddRawBlock(uint8_t type, uint16_t flags, std::span<const uint8_t> body,
                     std::span<const uint8_t> data = {});
    // Adds the end block (once) and returns the whole file: module prefix and archive.
    std::vector<uint8_t> Finish(const EndOptions& end = {});
    // Finish() written to `path`; false when the file cannot be written.
    bool SaveTo(const std::string& path, const EndOptions& end = {});

    // --- Writing straight to a file ---
    // From here on the archive goes to `path` as it is made instead of staying in
    // memory (what was added before is written first). False when it cannot be created.
    bool OpenFile(const std::string& path);
    // The same with a file the caller opened for writing (the writer closes it).
    bool AdoptFile(FILE* file);
    // Adds the end block and closes the file; false when anything could not be written.
    bool CloseFile(const EndOptions& end = {});
    // An entry whose data arrives in pieces: BeginFile writes the header of `file`
    // (its packedData is ignored; `sizeHint` is the most the packed data can reach and
    // decides whether the header carries the high size parts), AppendData writes data
    // as it stands (the caller encrypts it when `file.encrypt` is set, with `file.salt`,
    // which must then be given), EndFile fills in the sizes, the CRC and the split
    // flags. The header keeps its length, so it is rewritten in place.
    bool BeginFile(const FileInput& file, uint64_t sizeHint);
    bool AppendData(std::span<const uint8_t> data);
    bool EndFile(int64_t unpSize, uint32_t fileCrc, uint16_t extraFlags);
    // Bytes of the archive so far, the module in front included.
    uint64_t Position() const { return written_ + out_.size(); }

    // File offsets of the blocks written so far (0: the main block), for tools and tests
    // that need to find a block again. Only while the archive is kept in memory: a writer
    // that writes to a file keeps nothing per entry.
    const std::vector<size_t>& BlockOffsets() const { return blockOffsets_; }
    const std::string& LastError() const { return lastError_; }
    // Why the file could not be written, in the system's words (empty while it could).
    const std::string& WriteError() const { return ioError_; }

private:
    void WriteMainBlock();
    // Completes `header` (prefix included, CRC and size filled in here), encrypts it
    // when headers are encrypted, and appends it and `data`.
    bool EmitBlock(std::vector<uint8_t>& header, std::span<const uint8_t> data);
    void MakeSalt(uint8_t* out);
    bool EncryptData(std::vector<uint8_t>& data, std::span<const uint8_t> salt, bool handsOff);
    bool Fail(std::string message);
    // Builds a file block's header (prefix with CRC and size left 0); false with
    // LastError() set when it cannot be stored.
    bool BuildFileHeader(const FileInput& file, uint64_t packSize, bool large, bool hasSalt,
                         const uint8_t* salt, std::vector<uint8_t>& header);
    // CRC, size and (with encrypted headers) the sealed form of `header` with `salt`.
    bool SealHeader(std::vector<uint8_t>& header, const uint8_t* salt, std::vector<uint8_t>& sealed);
    bool Flush();
    // Records the reason of a failed write (errno) and fails with it.
    bool FailWrite();
    void NoteBlock(uint64_t offset) {
        if (file_ == nullptr) blockOffsets_.push_back(static_cast<size_t>(offset));
    }
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

    ArchiveOptions options_;
    std::vector<uint8_t> out_;
    std::vector<size_t> blockOffsets_;
    std::string lastError_;
    uint64_t saltState_ = 0;
    // Derivations of the header keys; a writer is used by one thread at a time.
    KeyCache keys_;
    bool finished_ = false;
    // File output.
    FILE* file_ = nullptr;
    uint64_t written_ = 0;     // bytes already in the file
    bool writeFailed_ = false;
    std::string ioError_;      // the reason of the first failed write
    // The entry being streamed.
    struct OpenEntry {
        FileInput file;
        uint64_t headerOffset = 0;
        size_t headerSize = 0;
        uint64_t packSize = 0;
        bool large = false;
        uint8_t headerSalt[8] = {};
    };
    std::optional<OpenEntry> open_;
};

}  // namespace kez
