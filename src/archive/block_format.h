// The byte layout of an archive: the signature, the 7-byte prefix shared by every block,
// the block types and flags, and the fixed sizes of the headers. Shared by the reader and
// by the archive writer so that both sides agree on every number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

inline constexpr size_t kSignatureSize = 7;
inline constexpr size_t kBlockPrefixSize = 7;
// The main block as the reader takes it: prefix, 16-bit and 32-bit reserved fields.
inline constexpr size_t kMainBlockSize = 13;
// Blocks at or after archiveOffset + this many bytes are encrypted when the archive
// encrypts its headers (signature plus the 13-byte main block).
inline constexpr size_t kFirstEncryptedBlockOffset = kSignatureSize + kMainBlockSize;
// Fixed part of a file block or sub-block: prefix plus fields up to the attributes.
inline constexpr size_t kFileBlockFixedSize = 32;
// Salt in front of every encrypted header and in entries with kFileHasSalt.
inline constexpr size_t kSaltSize = 8;
// How far behind the start of the file an archive may begin (a module in front of it):
// the scan window holds kLocateWindowSize - 16 bytes read after the first 7.
inline constexpr size_t kLocateWindowSize = 0x80000;
// So the latest offset at which an archive is found (its module's greatest size).
inline constexpr size_t kMaxArchiveOffset = kLocateWindowSize - 16;
// Longest name that is kept: 1023 characters (and the terminator).
inline constexpr size_t kMaxNameChars = 1023;
// Name-field bytes that are consumed at most.
inline constexpr size_t kNameScratchSize = 4096;

enum BlockType : uint8_t {
    kBlockMain = 0x73,
    kBlockFile = 0x74,
    kBlockOldComment = 0x75,
    kBlockOldAuthenticity = 0x76,
    kBlockOldSubBlock = 0x77,
    kBlockOldRecovery = 0x78,
    kBlockAuthenticity = 0x79,
    kBlockSub = 0x7A,
    kBlockEnd = 0x7B,
};

// Flags of the main block.
enum MainFlags : uint16_t {
    kMainVolume = 0x0001,
    kMainComment = 0x0002,
    kMainLocked = 0x0004,
    kMainSolid = 0x0008,
    kMainNumberedVolumes = 0x0010,
    kMainRecovery = 0x0040,
    kMainEncryptedHeaders = 0x0080,
    kMainFirstVolume = 0x0100,
    kMainEncryptVersion = 0x0200,
};

// Flags of the end block.
enum EndFlags : uint16_t {
    kEndNextVolume = 0x0001,
    kEndDataCrc = 0x0002,
    kEndReservedZeros = 0x0004,
    kEndVolumeNumber = 0x0008,
};

// Flags of file blocks and sub-blocks.
enum FileFlags : uint16_t {
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileOldComment = 0x0008,
    kFileSolid = 0x0010,
    kFileDictionaryMask = 0x00E0,
    kFileDirectory = 0x00E0,
    kFileLargeSizes = 0x0100,
    kFileUnicodeName = 0x0200,
    kFileHasSalt = 0x0400,
    kFileVersion = 0x0800,
    kFileExtendedTime = 0x1000,
};

// Every block type: a 32-bit data size at offset 7 gives data that follows the header.
inline constexpr uint16_t kBlockHasData = 0x8000;

// The 7-byte prefix of every block.
struct BlockHeader {
    uint16_t crc = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint16_t headerSize = 0;
};

// Packing methods of an entry ('0' stored .. '5' best); kezpack writes stored and normal.
inline constexpr uint8_t kMethodStored = 0x30;
inline constexpr uint8_t kMethodNormal = 0x33;
inline constexpr uint8_t kMethodBest = 0x35;

// Host codes of the system an entry was made on: up to kHostLastDosLike the attributes
// are DOS attributes; on Unix they are the mode (type and permission bits).
inline constexpr uint8_t kHostWin32 = 2;
inline constexpr uint8_t kHostLastDosLike = 2;
inline constexpr uint8_t kHostUnix = 3;
// Codes from this one on name hosts unknown here: their attributes are not trusted.
inline constexpr uint8_t kHostFirstUnknown = 6;

// Type bits of a Unix mode as stored in the attributes of entries made on Unix.
inline constexpr uint32_t kUnixTypeMask = 0170000;
inline constexpr uint32_t kUnixRegular = 0100000;
inline constexpr uint32_t kUnixDirectory = 0040000;
inline constexpr uint32_t kUnixLink = 0120000;

// The first line of a message block (translations between module and archive).
inline constexpr size_t kMessageMarkerSize = 13;

// Fills `out` with the 7 signature bytes. Built at run time so that the module's own
// bytes never hold the signature (the module would otherwise find itself).
void MakeSignature(std::span<uint8_t, kSignatureSize> out);

// Fills `out` with the message block's marker, built at run time for the same reason.
void MakeMessageMarker(std::span<uint8_t, kMessageMarkerSize> out);

// The low 16 bits of the complemented CRC-32 over `header` from offset 2 on: the value a
// block's prefix stores. 0 when fewer than 3 bytes are given.
uint16_t HeaderCrc16(std::span<const uint8_t> header);

}  // namespace kez
