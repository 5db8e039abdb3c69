// The open archive: finds the archive inside a file (behind a module of up to 512 KiB),
// checks its main block and reads it block by block, decrypting the headers when the
// archive encrypts them. File blocks and sub-blocks are decoded into FileEntry records.
//
// Failures are reported where they happen (messages through the front end, codes into
// the error state); callers look only at the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/block_format.h"
#include "archive/file_entry.h"
#include "crypt/aes_decryptor.h"
#include "platform/file_handle.h"

namespace kez {

// Password buffers hold 127 bytes and a terminating zero.
inline constexpr size_t kArchivePasswordSize = 128;

struct MainBlockRecord {
    BlockHeader prefix;
    uint16_t reserved1 = 0;
    uint32_t reserved2 = 0;      // non-zero marks a signed archive; nothing depends on it
    uint8_t encryptVersion = 0;  // 0 unless the main block carries the version byte
};

struct EndBlockRecord {
    BlockHeader prefix;
    uint32_t dataCrc = 0;       // only with kEndDataCrc
    uint16_t volumeNumber = 0;  // only with kEndVolumeNumber
};

class ArchiveReader : public FileHandle {
public:
    // Uses a password store of its own (empty, wiped on destruction): for readers that
    // never learn a password from the caller, such as the comment reader.
    ArchiveReader();
    // Uses the caller's password store: a password already in it is used for encrypted
    // headers, and a password asked for is left in it for the caller to reuse. The
    // store must outlive the reader.
    explicit ArchiveReader(std::span<char, kArchivePasswordSize> password);
    ~ArchiveReader() override;

    // Finds the archive in the open file, whose position must be at its start: at offset
    // 0, or within the first 524,272 bytes after offset 7 (never at 1 to 6). Reads and
    // checks the main block, sets the archive flags and leaves the file at the first
    // block behind the main block. A damaged main block reports "The archive header is
    // corrupt" and is accepted only with `enableBroken`. An encryption version above 36
    // records code 1. Walks the sub-blocks in front of the first file block so that a
    // comment sub-block sets hasComment (asking for the password of encrypted headers).
    // Returns false, without a message, when no archive is found.
    bool LocateArchive(bool enableBroken);

    // Reads the block at the current file position into the records below and leaves the
    // position behind the header (at the data of a file block or sub-block). Returns the
    // number of header bytes consumed, or 0 when no further block could be read: the
    // clean end of the archive, a truncated archive ("Unexpected end of archive", code 1),
    // a corrupt header (code 3), a wrong password for encrypted headers (the archive is
    // then closed, code 3). A file block or sub-block whose header CRC fails is reported
    // (code 1) but still returned. Cancelling the password prompt ends the run (255).
    size_t ReadBlock();
    // Seeks to the block after the one just read; to the end of the file when that
    // position cannot be reached at all (the next ReadBlock then reports the
    // unexpected end).
    void SeekToNextBlock();
    // Reads blocks until one of `type` is read (returns its header size); 0 when the
    // archive ends or, for any other type than the end block, an end block comes first.
    // Keeps the front end alive every 128 blocks.
    size_t FindBlock(uint8_t type);
    // Reads blocks until a sub-block named exactly `name` (byte comparison) is read
    // (returns its header size); 0 at an end block or when the archive ends.
    size_t FindSubBlock(std::string_view name);
    // Opens `name` and locates the archive in it without accepting a damaged main block;
    // reports "Cannot open %s", or "The archive is in an unknown format or damaged"
    // and closes the file. Used to read the comment.
    bool OpenForComment(std::string_view name, std::u16string_view wideName = {});

    // The password in use for encrypted headers (empty when none is known yet).
    std::string_view Password() const;

    uint32_t archiveOffset = 0;    // file offset of the signature
    int64_t currentBlockPos = 0;   // block just read
    int64_t nextBlockPos = 0;      // block after it
    uint8_t currentBlockType = 0;  // type of the block just read
    uint16_t computedHeaderCrc = 0;
    bool brokenHeader = false;  // a header failed a check; never cleared
    bool isVolume = false;
    bool isSolid = false;
    bool hasComment = false;
    bool headersEncrypted = false;
    // Bytes of the volumes before the one open (their file sizes), for progress over all
    // volumes; the volume switch adds to it.
    int64_t precedingVolumeBytes = 0;

    BlockHeader prefix;  // prefix of the block just read
    MainBlockRecord mainBlock;
    EndBlockRecord endBlock;
    FileEntry fileBlock;  // last file block; kept while the sub-blocks behind it are read
    FileEntry subBlock;   // last sub-block
    AesDecryptor headerDecryptor;
    uint8_t headerSalt[kSaltSize] = {};

private:
    // Reports "The file "???" header is corrupt", marks the archive broken, records 3.
    void ReportCorruptHeader();

    char ownPassword_[kArchivePasswordSize] = {};
    std::span<char, kArchivePasswordSize> password_;
};

}  // namespace kez
