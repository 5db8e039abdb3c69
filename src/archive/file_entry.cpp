#include "archive/file_entry.h"

#include <algorithm>
#include <cstring>

#include "archive/header_buffer.h"
#include "platform/format_versions.h"

namespace kez {

void FileEntry::NormaliseAttributesForHost() {
    if (hostOS >= kHostUnix) attributes = IsDirectory() ? kAttrDirectory : kAttrArchive;
}

bool FileEntry::UnpackedWithinReserveRatio() const {
    // unpSize < packSize * 2048 without forming the product, which overflows for the
    // large sizes that 64-bit headers can state. For integers both forms agree.
    return unpSize / 2048 < packSize;
}

size_t DecodeEncodedWideName(std::span<const uint8_t> name8, std::span<const uint8_t> encoded,
                             std::span<char16_t> out) {
    const size_t n = encoded.size();
    const size_t m = out.size();
    size_t j = 0;
    if (n > 0) {
        const uint32_t high = static_cast<uint32_t>(encoded[0]) << 8;
        auto nameByte = [&](size_t index) -> uint32_t { return index < name8.size() ? name8[index] : 0; };
        size_t i = 1;
        uint32_t flagByte = 0;
        uint32_t codesLeft = 0;
        // Every code checks that all the bytes it needs lie inside the field before it
        // takes any of them; a field cut short ends the name where it ends.
        while (i < n && j < m) {
            if (codesLeft == 0) {
                flagByte = encoded[i++];
                codesLeft = 4;
                if (i >= n) break;
            }
            switch ((flagByte >> 6) & 3) {
                case 0:
                    out[j++] = static_cast<char16_t>(encoded[i++]);
                    break;
                case 1:
                    out[j++] = static_cast<char16_t>(encoded[i++] | high);
                    break;
                case 2:
                    if (i + 1 >= n) {
                        i = n;
                        break;
                    }
                    out[j++] = static_cast<char16_t>(encoded[i] | (encoded[i + 1] << 8));
                    i += 2;
                    break;
                case 3: {
                    const uint32_t length = encoded[i++];
                    if ((length & 0x80) != 0) {
                        if (i >= n) break;
                        const uint32_t correction = encoded[i++];
                        for (uint32_t k = (length & 0x7F) + 2; k > 0 && j < m; k--, j++)
                            out[j] = static_cast<char16_t>(((nameByte(j) + correction) & 0xFF) | high);
                    } else {
                        for (uint32_t k = length + 2; k > 0 && j < m; k--, j++)
                            out[j] = static_cast<char16_t>(nameByte(j));
                    }
                    break;
                }
            }
            flagByte <<= 2;
            codesLeft--;
        }
    }
    if (j >= m) j = m - 1;
    out[j] = 0;
    return j;
}

void DecodeExtendedTime(HeaderBuffer& header, FileEntry& entry) {
    const uint32_t field = header.Get16();
    TimeRecord* const times[4] = {&entry.mtime, &entry.ctime, &entry.atime, &entry.arctime};
    for (int index = 0; index < 4; index++) {
        const uint32_t group = (field >> ((3 - index) * 4)) & 0xF;
        if ((group & 8) == 0) continue;
        TimeRecord& time = *times[index];
        if (index != 0) UnpackDosTime(time, header.Get32());
        if ((group & 4) != 0) time.second++;
        const uint32_t count = group & 3;
        uint32_t remainder = 0;
        for (uint32_t j = 0; j < count; j++) remainder |= static_cast<uint32_t>(header.GetByte()) << (8 * (j + 3 - count));
        time.subSecond = remainder;
    }
}

namespace {

// The 8-bit (ANSI) form of a decoded UTF-8 name. When the whole name does not fit, the
// longest leading part that does is kept, so the entry never ends up without a name.
void WideNameToAnsi(const char16_t* wide, std::span<char> out) {
    if (WideToAnsi(wide, out)) return;
    char16_t part[kNameBufferChars];
    size_t length = 0;
    while (length + 1 < kNameBufferChars && wide[length] != 0) length++;
    std::memcpy(part, wide, length * sizeof(char16_t));
    size_t low = 0;
    size_t high = length;
    // Largest prefix length that converts; prefix 0 (empty) always does.
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        part[mid] = 0;
        const bool fits = WideToAnsi(part, out);
        part[mid] = wide[mid];
        if (fits)
            low = mid;
        else
            high = mid - 1;
    }
    part[low] = 0;
    WideToAnsi(part, out);
}

void DecodeWideName(const uint8_t* scratch, size_t readLength, FileEntry& entry) {
    entry.wideName[0] = 0;
    if ((entry.flags & kFileUnicodeName) == 0) return;
    const size_t length = strnlen(reinterpret_cast<const char*>(scratch), readLength);
    if (length == readLength) {
        // No zero byte inside the field: the name is UTF-8 and the 8-bit name is rebuilt
        // from it, in the OEM code page like every 8-bit entry name.
        Utf8ToWide(reinterpret_cast<const char*>(scratch), entry.wideName);
        WideNameToAnsi(entry.wideName, entry.name);
        AnsiToOem(entry.name, entry.name);
    } else {
        DecodeEncodedWideName(std::span<const uint8_t>(scratch, readLength),
                              std::span<const uint8_t>(scratch + length + 1, readLength - length - 1), entry.wideName);
    }
    if (entry.wideName[0] == 0) entry.flags &= static_cast<uint16_t>(~kFileUnicodeName);
}

// Whether the name in the field (`length` bytes) has more characters than a name keeps.
// A UTF-8 field (16-bit name flag, no zero byte) is counted in the 16-bit units it
// decodes to; any other field by the bytes of its 8-bit name.
bool NameFieldTooLong(const uint8_t* field, size_t length, uint16_t flags) {
    const size_t bytes = strnlen(reinterpret_cast<const char*>(field), length);
    if ((flags & kFileUnicodeName) == 0 || bytes < length) return bytes > kMaxNameChars;
    size_t units = 0;
    for (size_t i = 0; i < length; i++) {
        if ((field[i] & 0xC0) != 0x80) units++;  // a character starts here
        if (field[i] >= 0xF0) units++;           // beyond 16 bits: a surrogate pair
    }
    return units > kMaxNameChars;
}

void NormaliseFileEntry(FileEntry& entry) {
    if (entry.unpackVersion < kUnpackVersion20 && (entry.attributes & kAttrDirectory) != 0) entry.flags |= kFileDirectory;
    if (entry.hostOS >= kHostFirstUnknown) entry.attributes = entry.IsDirectory() ? kAttrDirectory : kAttrArchive;
    // Walk by characters so that a trail byte equal to "/" in a double-byte code page is
    // left alone.
    for (char* s = entry.name; *s != 0; s = NextChar(s))
        if (*s == '/') *s = '\\';
    for (char16_t* w = entry.wideName; *w != 0; w++)
        if (*w == u'/') *w = u'\\';
}

}  // namespace

void DecodeFileEntry(HeaderBuffer& header, const BlockHeader& prefix, bool isSubBlock, FileEntry& entry) {
    entry.crc = prefix.crc;
    entry.type = prefix.type;
    entry.flags = prefix.flags;
    entry.headerSize = prefix.headerSize;

    const uint32_t packLow = header.Get32();
    uint32_t unpLow = header.Get32();
    entry.hostOS = header.GetByte();
    entry.fileCrc = header.Get32();
    entry.fileTime = header.Get32();
    entry.unpackVersion = header.GetByte();
    entry.method = header.GetByte();
    entry.nameSize = header.Get16();
    entry.attributes = header.Get32();
    entry.storedAttributes = entry.attributes;
    uint32_t packHigh = 0;
    uint32_t unpHigh = 0;
    if ((entry.flags & kFileLargeSizes) != 0) {
        packHigh = header.Get32();
        unpHigh = header.Get32();
    } else if (unpLow == 0xFFFFFFFFu) {
        unpLow = 0;
        unpHigh = 0x7FFFFFFF;
    }
    // A high part of 0x80000000 or more gives a negative size; the block reader rejects it.
    entry.packSize = static_cast<int64_t>((static_cast<uint64_t>(packHigh) << 32) | packLow);
    entry.unpSize = static_cast<int64_t>((static_cast<uint64_t>(unpHigh) << 32) | unpLow);

    uint8_t scratch[kNameScratchSize];
    const size_t readLength = std::min<size_t>(entry.nameSize, kNameScratchSize - 1);
    header.GetBytes(std::span<uint8_t>(scratch, readLength));
    scratch[readLength] = 0;
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(scratch), kMaxNameChars);
    std::memcpy(entry.name, scratch, nameLength);
    entry.name[nameLength] = 0;
    entry.nameTooLong = NameFieldTooLong(scratch, readLength, entry.flags);

    if (isSubBlock) {
        int32_t dataLength = static_cast<int32_t>(entry.headerSize) - static_cast<int32_t>(entry.nameSize) -
                             static_cast<int32_t>(kFileBlockFixedSize);
        if ((entry.flags & kFileHasSalt) != 0) dataLength -= static_cast<int32_t>(kSaltSize);
        if (dataLength > 0) {
            entry.subData.resize(static_cast<size_t>(dataLength));
            header.GetBytes(entry.subData);
        }
    } else {
        DecodeWideName(scratch, readLength, entry);
        NormaliseFileEntry(entry);
    }

    if ((entry.flags & kFileHasSalt) != 0) header.GetBytes(entry.salt);

    UnpackDosTime(entry.mtime, entry.fileTime);
    ClearTime(entry.ctime);
    ClearTime(entry.atime);
    ClearTime(entry.arctime);
    if ((entry.flags & kFileExtendedTime) != 0) DecodeExtendedTime(header, entry);
}

}  // namespace kez
