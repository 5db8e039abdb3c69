#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "archive/header_buffer.h"
#include "crypt/key_derivation.h"
#include "platform/charset.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace kez {

namespace {

constexpr uint32_t kKeepAliveBlocks = 128;

// a + b when the sum fits in a non-negative 64-bit position.
bool AddPosition(int64_t& a, int64_t b) {
    if (b < 0 || a > std::numeric_limits<int64_t>::max() - b) return false;
    a += b;
    return true;
}

}  // namespace

ArchiveReader::ArchiveReader() : password_(ownPassword_) { BuildAesTables(); }

ArchiveReader::ArchiveReader(std::span<char, kArchivePasswordSize> password) : password_(password) {
    BuildAesTables();
}

ArchiveReader::~ArchiveReader() {
    SecureWipe(ownPassword_, sizeof(ownPassword_));
    SecureWipe(headerSalt, sizeof(headerSalt));
}

std::string_view ArchiveReader::Password() const {
    return std::string_view(password_.data(), strnlen(password_.data(), password_.size()));
}

void ArchiveReader::ReportCorruptHeader() {
    ReportText(kTextFileHeaderCorrupt, "???");
    brokenHeader = true;
    Errors().Record(kExitCrc);
}

bool ArchiveReader::LocateArchive(bool enableBroken) {
    headersEncrypted = false;
    uint8_t signature[kSignatureSize];
    MakeSignature(signature);
    uint8_t first[kSignatureSize];
    if (Read(first, sizeof(first)) < static_cast<int32_t>(sizeof(first))) return false;
    if (std::memcmp(first, signature, kSignatureSize) == 0) {
        archiveOffset = 0;
    } else {
        std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kLocateWindowSize]);
        if (!window) OutOfMemory();
        const int32_t got = Read(window.get(), kMaxArchiveOffset);
        int64_t found = -1;
        for (int32_t i = 0; i + static_cast<int32_t>(kSignatureSize) <= got; i++) {
            if (window[i] == signature[0] && std::memcmp(window.get() + i, signature, kSignatureSize) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) return false;
        archiveOffset = static_cast<uint32_t>(kSignatureSize + found);
        Seek(archiveOffset, kSeekBegin);
        if (Read(first, sizeof(first)) < static_cast<int32_t>(sizeof(first))) return false;
    }

    // A main block that cannot be read at all leaves nothing to go on; the failure has
    // been reported by ReadBlock where there was something to say.
    if (ReadBlock() == 0) return false;
    SeekToNextBlock();
    if (currentBlockType != kBlockMain) mainBlock = MainBlockRecord{};
    if (prefix.crc != computedHeaderCrc) {
        ReportText(kTextArchiveHeaderCorrupt);
        if (!enableBroken) return false;
        // Going on past a damaged main block is a warning: the run must not end with 0
        // after saying the header is corrupt.
        Errors().Record(kExitWarning);
    }
    const uint16_t flags = mainBlock.prefix.flags;
    isVolume = (flags & kMainVolume) != 0;
    isSolid = (flags & kMainSolid) != 0;
    hasComment = (flags & kMainComment) != 0;
    headersEncrypted = (flags & kMainEncryptedHeaders) != 0;
    if (mainBlock.encryptVersion > kNewestVersion) {
        Errors().Record(kExitWarning);
        return false;
    }

    {
        FilePositionGuard guard(*this);
        const int64_t savedCurrent = currentBlockPos;
        const int64_t savedNext = nextBlockPos;
        while (ReadBlock() != 0 && currentBlockType == kBlockSub) {
            if (std::strcmp(subBlock.name, "CMT") == 0) hasComment = true;
            SeekToNextBlock();
        }
        currentBlockPos = savedCurrent;
        nextBlockPos = savedNext;
    }
    // A wrong password for encrypted headers closes the archive during the walk; an
    // archive that cannot be read on must not be reported as found.
    return IsOpen();
}

size_t ArchiveReader::ReadBlock() {
    if (!IsOpen()) return 0;
    currentBlockPos = Tell();
    const bool encrypted =
        headersEncrypted && currentBlockPos >= static_cast<int64_t>(archiveOffset) + static_cast<int64_t>(kFirstEncryptedBlockOffset);
    HeaderBuffer header(encrypted ? &headerDecryptor : nullptr);
    if (encrypted) {
        if (Read(headerSalt, sizeof(headerSalt)) < static_cast<int32_t>(sizeof(headerSalt))) return 0;
        if (password_[0] == 0) {
            if (!CurrentFrontEnd().AskPassword(password_, GetName()) || password_[0] == 0) {
                SecureWipe(password_.data(), password_.size());
                Close();
                Errors().Exit(kExitUserBreak);
            }
            password_[password_.size() - 1] = 0;
        }
        SetKey(headerDecryptor, Password(), headerSalt, HandsOffKeys(mainBlock.encryptVersion), false);
    }

    const size_t prefixBytes = header.Fill(*this, kBlockPrefixSize);
    if (prefixBytes == 0) {
        const int64_t size = Size();
        if (currentBlockPos > size || nextBlockPos > size) {
            ReportText(kTextUnexpectedEnd);
            Errors().Record(kExitWarning);
        }
        return 0;
    }
    BlockHeader block;
    block.crc = header.Get16();
    block.type = header.GetByte();
    block.flags = header.Get16();
    block.headerSize = header.Get16();
    // An end block cut short by the end of the file loses nothing: every entry before
    // it was read whole. That is an unexpected end, not a damaged entry.
    if (!encrypted && prefixBytes >= 3 && prefixBytes < kBlockPrefixSize && block.type == kBlockEnd) {
        ReportText(kTextUnexpectedEnd);
        Errors().Record(kExitWarning);
        return 0;
    }
    // A prefix cut short by the end of the file has no size to trust.
    if (prefixBytes < kBlockPrefixSize || block.headerSize < kBlockPrefixSize) {
        ReportCorruptHeader();
        return 0;
    }
    const bool shortMain = block.type == kBlockOldComment || (block.type == kBlockMain && (block.flags & kMainComment) != 0);
    header.Fill(*this, shortMain ? kMainBlockSize - kBlockPrefixSize : block.headerSize - kBlockPrefixSize);
    nextBlockPos = currentBlockPos + block.headerSize;
    prefix = block;
    bool badExtent = false;

    switch (block.type) {
        case kBlockMain:
            mainBlock.prefix = block;
            mainBlock.reserved1 = header.Get16();
            mainBlock.reserved2 = header.Get32();
            mainBlock.encryptVersion = (block.flags & kMainEncryptVersion) != 0 ? header.GetByte() : 0;
            break;
        case kBlockEnd:
            endBlock.prefix = block;
            endBlock.dataCrc = (block.flags & kEndDataCrc) != 0 ? header.Get32() : 0;
            endBlock.volumeNumber = (block.flags & kEndVolumeNumber) != 0 ? header.Get16() : 0;
            break;
        case kBlockFile:
        case kBlockSub: {
            const bool isSub = block.type == kBlockSub;
            FileEntry& entry = isSub ? subBlock : fileBlock;
            DecodeFileEntry(header, block, isSub, entry);
            // Sizes stated with high parts of 0x80000000 or more are negative, and an
            // extent past the largest position cannot be walked: the header is corrupt.
            // Behind an encrypted header a wrong password comes first, so there the
            // verdict waits for the header CRC.
            badExtent = entry.unpSize < 0 || !AddPosition(nextBlockPos, entry.packSize);
            if (badExtent) {
                if (!encrypted) {
                    ReportCorruptHeader();
                    return 0;
                }
                break;
            }
            const std::span<const uint8_t> bytes = header.Bytes();
            const uint16_t check = (block.flags & kFileOldComment) != 0
                                       ? HeaderCrc16(bytes.first(std::min(header.Position(), bytes.size())))
                                       : HeaderCrc16(bytes);
            if (check != block.crc) {
                if (isSub) {
                    const size_t length = strnlen(entry.name, kMaxNameChars);
                    const char* mark = "- ???";
                    const size_t room = kMaxNameChars - length;
                    const size_t add = std::min(room, std::strlen(mark));
                    std::memcpy(entry.name + length, mark, add);
                    entry.name[length + add] = 0;
                }
                brokenHeader = true;
                Errors().Record(kExitWarning);
                ReportText(kTextFileHeaderCorrupt, OemToAnsiShared(entry.name));
            }
            break;
        }
        default:
            if ((block.flags & kBlockHasData) != 0) {
                header.SetPosition(kBlockPrefixSize);
                nextBlockPos += header.Get32();
            }
            break;
    }

    computedHeaderCrc = HeaderCrc16(header.Bytes());
    currentBlockType = block.type;

    if (encrypted) {
        const int64_t padding = static_cast<int64_t>(header.DecryptedSize()) - static_cast<int64_t>(header.Size());
        if (!badExtent && !AddPosition(nextBlockPos, padding + static_cast<int64_t>(kSaltSize))) badExtent = true;
        if (block.crc != computedHeaderCrc) {
            bool forgiven = false;
            if (block.type == kBlockEnd && (block.flags & kEndReservedZeros) != 0) {
                FilePositionGuard guard(*this);
                Seek(-7, kSeekCurrent);
                forgiven = true;
                for (int i = 0; i < 7; i++)
                    if (ReadByte() != 0) forgiven = false;
            }
            if (!forgiven) {
                ReportText(kTextEncryptedCrcFailed, GetName());
                Close();
                brokenHeader = true;
                Errors().Record(kExitCrc);
                return 0;
            }
        }
    }

    if (badExtent || nextBlockPos <= currentBlockPos) {
        ReportCorruptHeader();
        return 0;
    }
    return header.Size();
}

void ArchiveReader::SeekToNextBlock() {
    // A damaged size can put the next block beyond what the file system can address at
    // all, where the seek itself fails. Standing at the end instead lets the next
    // ReadBlock report the unexpected end, as it does for any extent past the end.
    if (!TrySeek(nextBlockPos, kSeekBegin)) Seek(0, kSeekEnd);
}

size_t ArchiveReader::FindBlock(uint8_t type) {
    for (uint32_t count = 1;; count++) {
        const size_t size = ReadBlock();
        if (size == 0) return 0;
        if (currentBlockType == type) return size;
        if (currentBlockType == kBlockEnd) return 0;
        SeekToNextBlock();
        if (count % kKeepAliveBlocks == 0) Errors().KeepAlive();
    }
}

size_t ArchiveReader::FindSubBlock(std::string_view name) {
    for (;;) {
        const size_t size = ReadBlock();
        if (size == 0 || currentBlockType == kBlockEnd) return 0;
        if (currentBlockType == kBlockSub && std::string_view(subBlock.name) == name) return size;
        SeekToNextBlock();
    }
}

bool ArchiveReader::OpenForComment(std::string_view name, std::u16string_view wideName) {
    if (!OpenOrReport(name, wideName)) return false;
    if (!LocateArchive(false)) {
        ReportText(kTextUnknownFormat);
        Close();
        return false;
    }
    return true;
}

}  // namespace kez
