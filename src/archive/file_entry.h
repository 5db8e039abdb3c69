// A decoded file block or sub-block: sizes, CRC, times, attributes, the 8-bit name (OEM
// code page) and the 16-bit name, and the data a sub-block carries inside its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/block_format.h"
#include "platform/charset.h"
#include "platform/file_handle.h"
#include "platform/time_record.h"

namespace kez {

class HeaderBuffer;

// Unpacked size recorded for an entry whose size was not known when it was stored.
inline constexpr int64_t kUnknownUnpackedSize = 0x7FFFFFFF00000000LL;

// Host codes that matter to the attribute rules.

// Attribute bit of a DOS volume label (directory 0x10 and archive 0x20 come with the
// file layer).
inline constexpr uint32_t kEntryAttrVolumeLabel = 0x08;

struct FileEntry {
    // Block prefix.
    uint16_t crc = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint16_t headerSize = 0;

    int64_t packSize = 0;
    int64_t unpSize = 0;
    uint8_t hostOS = 0;
    uint32_t fileCrc = 0;
    uint32_t fileTime = 0;
    uint8_t unpackVersion = 0;
    uint8_t method = 0;
    uint16_t nameSize = 0;
    uint32_t attributes = 0;
    // The attributes as the header stores them, kept when NormaliseAttributesForHost
    // replaces them: the Unix mode of an entry made on Unix.
    uint32_t storedAttributes = 0;

    char name[kNameBufferChars] = {};          // OEM code page, zero-terminated
    // The name field held a longer name than `name` keeps (more than kMaxNameChars
    // characters); `name` has only its beginning, so it names another file.
    bool nameTooLong = false;
    char16_t wideName[kNameBufferChars] = {};  // empty when the entry has none
    std::vector<uint8_t> subData;              // data stored inside a sub-block's header
    uint8_t salt[kSaltSize] = {};

    TimeRecord mtime{};
    TimeRecord ctime{};
    TimeRecord atime{};
    TimeRecord arctime{};

    // The dictionary bits mark a directory.
    bool IsDirectory() const { return (flags & kFileDictionaryMask) == kFileDirectory; }
    // Made on a DOS-like host with the volume-label attribute.
    bool IsVolumeLabel() const { return hostOS <= kHostLastDosLike && (attributes & kEntryAttrVolumeLabel) != 0; }
    // Made on Unix as a symbolic link: the mode's type bits say link and the data is
    // the link's target. Holds after the attributes are normalised.
    bool IsUnixLink() const { return hostOS == kHostUnix && (storedAttributes & kUnixTypeMask) == kUnixLink; }
    // Hosts 3 and above store attributes that mean nothing here: they become 0x10 for a
    // directory and 0x20 otherwise. Hosts 0..2 keep theirs.
    void NormaliseAttributesForHost();
    // Whether the unpacked size is less than 2048 times the packed size (the output is
    // then worth reserving in advance); exact for every size, without overflow.
    bool UnpackedWithinReserveRatio() const;
};

// Decodes a file block (`isSubBlock` false) or sub-block from `header`, whose read
// position stands just behind the 7-byte prefix `prefix`. Fields lying past the bytes
// the header holds read as 0. File blocks get their 16-bit name and are normalised
// (directory rule for old versions, host attributes, "/" to "\"). Sub-blocks keep their
// wideName and, when their data length is not positive, their previous subData. On
// return the header's read position stands behind the last field decoded.
void DecodeFileEntry(HeaderBuffer& header, const BlockHeader& prefix, bool isSubBlock, FileEntry& entry);

// Decodes the compact 16-bit form of a name. `name8` is the name field as read (the 8-bit
// name, its zero, and whatever follows; bytes past its end count as 0), `encoded` the
// encoded bytes behind the zero. Writes at most out.size() - 1 units and a terminator
// (out must not be empty). Decoding stops at the end of `encoded`, also in the middle of
// a code whose bytes are missing. Returns the number of units written.
size_t DecodeEncodedWideName(std::span<const uint8_t> name8, std::span<const uint8_t> encoded,
                             std::span<char16_t> out);

// Decodes the extended-time field at the header's read position into the entry's times
// (mtime as set from the DOS time beforehand; the others are set only when announced).
void DecodeExtendedTime(HeaderBuffer& header, FileEntry& entry);

}  // namespace kez
