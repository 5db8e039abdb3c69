// The data path of one entry: packed bytes are read from the archive (continuing into the
// next volume), decrypted in place in 16-byte blocks and handed to the decompressor, or
// copied unchanged for stored entries; unpacked bytes go to the output file or a memory
// buffer with their CRC-32 and progress.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "crypt/aes_decryptor.h"
#include "platform/file_handle.h"
#include "unpack/unpack_pipe.h"

namespace kez {

class DataPipe : public UnpackPipe, public PackedCursor {
public:
    DataPipe() = default;
    DataPipe(const DataPipe&) = delete;
    DataPipe& operator=(const DataPipe&) = delete;

    // Reads the entry's packed data into `buffer`: a single file read unless a volume
    // boundary is crossed. Returns the count placed (0 when the entry's data is exhausted),
    // or -1 when no more data can be had (archive closed, next volume refused: then
    // `stopRequested` is set). Encrypted data is decrypted in place in whole 16-byte
    // blocks, so `buffer` must hold the count rounded up to 16 and ask for multiples of 16.
    int ReadPacked(std::span<uint8_t> buffer) override;
    // Consumes unpacked bytes: written to the output file (unless `skipWrite`) or copied to
    // the memory target (a block that does not fit is dropped but still counted), counted
    // and checksummed (unless `skipCrc`).
    void WriteUnpacked(std::span<const uint8_t> data) override;
    // Copies the packed data unchanged as unpacked data, at most `size` bytes; every
    // packed byte of the entry is read (encryption padding included).
    void CopyStored(int64_t size);
    // Keys the decryptor: `decryptMethod` becomes `method` when `password` is not empty,
    // else 0. Versions below 29 derive no key: the decryptor is zeroed instead, so no
    // earlier key material is used.
    void SetDecryption(uint32_t method, std::string_view password, std::span<const uint8_t> salt,
                       bool versionFlag);
    // Attaches either or both endpoints (null keeps the current one).
    void SetEndpoints(ArchiveReader* archive, FileHandle* outFile);
    // Unpacks into `buffer` instead of a file.
    void SetMemoryTarget(std::span<uint8_t> buffer);
    // All counters 0, CRC registers all ones, flags off (progress on), no endpoints, no
    // memory target, no decryption.
    void Reset();
    // Re-arms the counters for a new entry without touching the endpoints.
    void StartEntry();

    uint32_t UnpackedCrc() const { return ~unpackedCrc; }

    ArchiveReader* archive = nullptr;
    FileHandle* outFile = nullptr;
    int64_t unpackedWritten = 0;
    uint32_t unpackedCrc = 0xFFFFFFFFu;
    uint32_t decryptMethod = 0;
    bool skipWrite = false;
    bool skipCrc = false;
    bool toMemory = false;
    uint8_t* memoryTarget = nullptr;
    size_t memoryLeft = 0;
    bool progressEnabled = true;
    const FileEntry* entryOverride = nullptr;
    char commandLetter = 'X';

private:
    AesDecryptor decryptor_;
};

}  // namespace kez
