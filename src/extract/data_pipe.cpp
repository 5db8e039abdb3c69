/*
 * DataPipe carries one entry's bytes between the archive and the decoder. ReadPacked pulls packed
 * bytes from the archive, moving on to the next volume when the entry continues there, shows
 * progress and decrypts what it read. WriteUnpacked sends output to a memory target, to the output
 * file or nowhere, and always counts and checksums it. Reset restores every setting and StartEntry
 * clears only the per-entry counters, so callers call Reset first and then set decryption,
 * endpoints and packedLeft before reading.
 */
#include "extract/data_pipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypt/key_derivation.h"
#include "platform/crc32.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace kez {

// Returns the number of bytes read, 0 at the end of the entry's packed data, or -1 when the
// archive is not open or switching volumes fails (which also sets stopRequested).
int DataPipe::ReadPacked(std::span<uint8_t> buffer) {
    int64_t total = 0;
    uint8_t* p = buffer.data();
    int64_t count = static_cast<int64_t>(buffer.size());
    while (count > 0) {
        // A negative remainder never reaches the file layer as a count.
        const int64_t n = std::max<int64_t>(0, std::min(count, packedLeft));
        if (archive == nullptr || !archive->IsOpen()) return -1;
        int32_t r = n > 0 ? archive->Read(p, static_cast<size_t>(n)) : 0;
        if (r < 0) r = 0;  // only possible without error reporting: treat as no data
        const FileEntry& governing = entryOverride ? *entryOverride : archive->fileBlock;
        // The packed CRC is only accumulated for entries flagged to continue in a following
        // volume.
        if (governing.flags & kFileSplitAfter) packedCrc = Crc32Update(packedCrc, p, r);
        packedRead += r;
        p += r;
        total += r;
        count -= r;
        packedLeft -= r;
        // The loop repeats only when this volume's part is used up and the entry continues, so the
        // rest of the buffer is filled from the next volume; otherwise one read per call.
        if (packedLeft == 0 && continuesInNextVolume) {
            if (!NextVolume(*archive, this)) {
                stopRequested = true;
                return -1;
            }
            continue;
        }
        break;
    }
    if (progressEnabled && archive != nullptr) {
        const FileEntry& governing = entryOverride ? *entryOverride : archive->fileBlock;
        CurrentFrontEnd().ShowProgress(archiveSize,
                                       archive->precedingVolumeBytes + archive->currentBlockPos + packedRead,
                                       governing.unpSize, unpackedWritten);
    }
    if (decryptMethod != 0 && total > 0) {
        // CBC works on 16-byte blocks, so the length is rounded up but never past the buffer's
        // whole blocks: total 100 in a 65536-byte buffer gives 112, in a 100-byte buffer gives 96.
        const int64_t rounded = std::min<int64_t>((total + 15) & ~int64_t{15},
                                                  static_cast<int64_t>(buffer.size()) & ~int64_t{15});
        decryptor_.DecryptCbc(buffer.data(), rounded);
    }
    Errors().KeepAlive();
    return static_cast<int>(total);
}

void DataPipe::WriteUnpacked(std::span<const uint8_t> data) {
    if (toMemory) {
        // A chunk that does not fit in the remaining memory is not copied at all, yet it is still
        // counted and checksummed below.
        if (data.size() <= memoryLeft) {
            if (!data.empty()) std::memcpy(memoryTarget, data.data(), data.size());
            memoryTarget += data.size();
            memoryLeft -= data.size();
        }
    } else if (!skipWrite && outFile != nullptr) {
        outFile->Write(data);
    }
    // Counting and the CRC happen whatever the destination, so a skipped write still yields a
    // checksum.
    unpackedWritten += static_cast<int64_t>(data.size());
    if (!skipCrc) unpackedCrc = Crc32Update(unpackedCrc, data);
    Errors().KeepAlive();
}

void DataPipe::CopyStored(int64_t size) {
    constexpr size_t kBufferSize = 0x10000;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::malloc(kBufferSize)), &std::free);
    if (!buffer) OutOfMemory();
    for (;;) {
        const int n = ReadPacked(std::span<uint8_t>(buffer.get(), kBufferSize));
        if (n <= 0) break;
        // Reading goes on until ReadPacked returns 0 or -1; once `size` reaches 0, later chunks
        // are read but written as empty spans.
        const int64_t m = std::max<int64_t>(0, std::min<int64_t>(n, size));
        WriteUnpacked(std::span<const uint8_t>(buffer.get(), static_cast<size_t>(m)));
        size -= m;
    }
}

void DataPipe::SetDecryption(uint32_t method, std::string_view password,
                             std::span<const uint8_t> salt, bool versionFlag) {
    // An empty password switches decryption off.
    decryptMethod = password.empty() ? 0 : method;
    if (decryptMethod != 0 && IsLegacyEncryption(method)) {
        // No key is derived for these versions: decrypt with zeros rather than with
        // whatever an earlier entry left, so the outcome is a plain CRC failure.
        static const uint8_t zeros[16] = {};
        decryptor_.Init(std::span<const uint8_t, 16>(zeros), std::span<const uint8_t, 16>(zeros));
        return;
    }
    // The legacy flag passed here is true only when the password is empty, and then SetKey leaves
    // the decryptor untouched.
    SetKey(decryptor_, password, salt, versionFlag, IsLegacyEncryption(method));
}

void DataPipe::SetEndpoints(ArchiveReader* newArchive, FileHandle* newOutFile) {
    // A null argument keeps the current endpoint, so either one can be replaced alone.
    if (newArchive != nullptr) archive = newArchive;
    if (newOutFile != nullptr) outFile = newOutFile;
}

// The pipe writes through this pointer without owning it, so the buffer must outlive the writes.
void DataPipe::SetMemoryTarget(std::span<uint8_t> buffer) {
    toMemory = true;
    memoryTarget = buffer.data();
    memoryLeft = buffer.size();
}

void DataPipe::StartEntry() {
    packedLeft = 0;
    packedRead = 0;
    // Both CRCs start from 0xFFFFFFFF, the usual CRC-32 start value.
    packedCrc = 0xFFFFFFFFu;
    unpackedWritten = 0;
    unpackedCrc = 0xFFFFFFFFu;
}

void DataPipe::Reset() {
    StartEntry();
    continuesInNextVolume = false;
    stopRequested = false;
    archive = nullptr;
    outFile = nullptr;
    decryptMethod = 0;
    skipWrite = false;
    skipCrc = false;
    toMemory = false;
    memoryTarget = nullptr;
    memoryLeft = 0;
    // Progress is on after a reset; callers that want none turn it off.
    progressEnabled = true;
    entryOverride = nullptr;
}

}  // namespace kez
