// The archive comment (the self-extractor's script) and the data of any sub-block,
// unpacked into memory or into a file with a pipe and a decoder of their own, so reading
// them never disturbs an extraction in progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/file_handle.h"

namespace kez {

// Attribute bit of a "CMT" sub-block: the comment is stored as UTF-16 (little-endian).
inline constexpr uint32_t kCommentIsUtf16 = 0x1;

// The largest comment unpacked (after unpacking). A larger one is refused with a message
// and a warning (code 1): the archive is then handled as one without a comment.
inline constexpr uint64_t kCommentSizeLimit = 1024 * 1024;

// Reads the archive's comment into `text` (8-bit, ANSI code page, no terminator inside
// the string) and, when `wideText` is given, its 16-bit form. The file position of
// `archive` is the same afterwards. False when there is no comment, it is empty, it is
// encrypted and the reader knows no password, or it is damaged (then code 3 is recorded;
// nothing is shown), or it would unpack to more than kCommentSizeLimit bytes (then the
// message kTextCommentTooLarge is reported and code 1 recorded). A comment in the old embedded layout is not decoded (false).
// Precondition: `archive` is open and located (LocateArchive).
bool ReadComment(ArchiveReader& archive, std::string& text, std::u16string* wideText = nullptr);

// Turns the data of the "CMT" sub-block just read (archive.subBlock, file position at its
// data) into `text` and `wideText` as ReadComment does. True when the text is not empty.
bool ReadCommentSubBlock(ArchiveReader& archive, std::string& text,
                         std::u16string* wideText = nullptr);

// Unpacks the data of the sub-block just read (archive.subBlock; the file position stands
// at its data) into `outFile` when given, else into `buffer`. `buffer` receives exactly
// the bytes that arrived, at most the declared unpacked size (low 32 bits); it is never
// sized from the declared size in advance. True when the data checked out (CRC-32 of the
// unpacked data) or is empty. A header CRC failure or a data CRC failure records code 3
// and empties `buffer`; an unknown method, a version above 36, or encrypted data without
// a password only give false. Encrypted data is read with `password`, or with the
// reader's own (that of encrypted headers) when `password` is empty.
bool ReadSubBlockData(ArchiveReader& archive, FileHandle* outFile, std::vector<uint8_t>* buffer,
                      std::string_view password = {});

}  // namespace kez
