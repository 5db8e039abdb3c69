// String operations on file names and paths shared by the archive reader, the extraction
// and the front end: name part and extension, making an archive name safe to write under
// the destination folder, refused characters, drive and network roots, version suffixes,
// volume names, and creating folders with all missing parents.
//
// Names are zero-terminated 8-bit strings in the ANSI code page, or 16-bit strings
// (char16_t). Buffers hold kNameBufferChars (1024) characters including the terminator.
// Inside the system "\" is the separator on every platform; "/" is accepted as well.
// Positions returned point into the caller's string and are never null unless stated.
// Walks "character by character" respect the lead-byte table (platform/charset.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/charset.h"

namespace kez {

// True for "\" and "/".
constexpr bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }
constexpr bool IsSeparator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

// True for ":" (the drive colon is recognised only as the second character of a name).
constexpr bool IsDriveColon(char ch) { return ch == ':'; }

// Start of the name part of `path`: after the last separator, else after a leading
// drive "X:", else the path itself.
const char* NamePart(const char* path);
char* NamePart(char* path);
const char16_t* NamePartW(const char16_t* path);
char16_t* NamePartW(char16_t* path);

// Start of the last character of `s` (the string itself when it is empty).
const char* LastCharPos(const char* s);

// The last "." inside the name part of `name`, or nullptr when there is none. A name
// ending in "." has an empty extension.
const char* ExtensionPos(const char* name);
char* ExtensionPos(char* name);

// True when `name` has an extension that equals `ext` (without the dot), case ignored.
bool HasExtension(const char* name, const char* ext);

// True when the name contains "*" or "?": looks at `wideName` when it is given and not
// empty, otherwise at `name` (false when both are absent).
bool HasWildcards(const char* name, const char16_t* wideName);

// `dest` receives `path` up to and including its last separator (the empty string for a
// bare name); cut to fit `dest`. `dest` must not overlap `path` unless it is `path`.
void CopyFolderPart(const char* path, std::span<char> dest);

// Removes the name part of `path` in place, and the separator before it except where
// that separator is the root ("C:\b" gives "C:\", "\b" gives "\", "a\b" gives "a").
void CutNamePart(char* path);

// The part of an archive name that may be placed under a destination folder: every
// drive letter, network "\\server\share\" prefix, leading separators and dots, and
// everything up to the last "\..\" is dropped; a remainder of exactly ".." becomes empty
// (in both forms, so no entry can name the parent of the destination). Returns the start
// of the safe part inside `name`; when `dest` is not empty the safe part (at most 1023
// characters, cut to fit) is copied there too. `dest` may be `name` itself.
const char* StripUnsafePrefix(const char* name, std::span<char> dest = {});
const char16_t* StripUnsafePrefixW(const char16_t* name, std::span<char16_t> dest = {});

// Where a relative name leads once its steps are resolved: "\" and "/" separate, empty
// and "." steps stay, ".." goes up one folder. A step made only of dots and spaces counts
// as ".." when it holds two dots or more and as "." otherwise, since Windows drops
// trailing dots and spaces from a step. kAbove as soon as a step leaves the starting
// folder, even when later steps come back into it.
enum class NamePlace { kBelow, kSameFolder, kAbove };
NamePlace PlaceOfName(const char* name);
NamePlace PlaceOfNameW(const char16_t* name);

// True when the name can be used as a file name as given: not empty, no ":" from the
// third byte on, no control character, none of ? * < > | ".
bool IsUsableName(const char* name);

// True when any part of `name` is one of the names the Windows file system keeps for
// devices (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9, and COM or
// LPT with a superscript 1, 2 or 3 in the ANSI code page or in UTF-8), in any case,
// alone or followed by an extension, a stream or blanks ("con.txt", "LPT1.tar.gz",
// "nul ", "NUL:", "aux:stream"). Pure: it holds on every platform; whether such a name
// reaches a device is NamesDevice's question.
bool IsReservedDeviceName(std::string_view name);

// Replaces refused characters by "_" in place: ? and * always; with `strict` also
// < > | " and control characters. A ":" from the third byte on always becomes "_".
void ReplaceBadChars(char* name, bool strict);

// Copies `src` into `dest` with every "/" turned into "\" and returns dest.data(). When
// `src` does not fit (its length is dest.size() or more) `dest` becomes the empty string.
// When `dest` is `src` itself the conversion is done in place without the length check.
char* SlashesToBackslashes(const char* src, std::span<char> dest);
// The same in place; returns `s`.
char* SlashesToBackslashes(char* s);

// True when the path begins with a drive letter (any case) followed by ":".
bool StartsWithDrive(const char* path);

// `root` receives the root of `path`: "X:\" for a drive path, "\\server\share\" (or
// "\\server\share" when nothing follows) for a network path, else the empty string.
// Cut to fit `root`.
void RootOfPath(const char* path, std::span<char> root);

// The decimal number after the last ";" of the name (0 when there is none or no digit
// follows); the 16-bit name's number is used when the 8-bit one gives 0. With `cut` the
// names are cut at their ";". `wideName` may be null. The count wraps modulo 2^32.
uint32_t SplitVersionSuffix(char* name, char16_t* wideName, bool cut);

// `dest` receives the absolute form of `src` (the platform's full path name); when that
// fails or does not fit, a copy of `src` (cut to fit). `dest` may be `src` itself.
// POSIX: relative paths are joined to the current folder, "." and ".." resolved
// lexically; the result uses "/".
void ExpandToFullPath(const char* src, std::span<char> dest);

// The last digit of the volume number inside a volume name (the first byte of the name
// when it holds no digit at all).
const char* VolumeNumberPos(const char* name);
char* VolumeNumberPos(char* name);

// Turns the volume name held in `name` (a terminated string; name.size() is the size of
// its buffer) into the next volume's name in place. Old numbering counts the extension
// (setup.exe, setup.k00, setup.k01, ... setup.k99, setup.l00); the new one counts the
// number inside the name (setup.part1.exe, setup.part2.kez). A name without any digit
// gets ".part2" before its extension under the new numbering. Returns false and leaves
// `name` unchanged when the result would not fit the buffer.
bool AdvanceVolumeName(std::span<char> name, bool oldNumbering);

// Replaces the name part of the path in `path` by `newName`, or the whole path when
// `newName` has a folder part of its own. False and `path` unchanged when the result
// does not fit.
bool ReplaceNamePart(std::span<char> path, const char* newName);

// Appends `tail` to the terminated string in `buffer`. False and `buffer` unchanged when
// the result does not fit.
bool AppendToName(std::span<char> buffer, const char* tail);

// Results of MakeFolder.
enum MakeFolderResult : int {
    kFolderCreated = 0,
    kFolderFailed = 1,     // for any reason but a missing parent (it may already exist)
    kFolderNoParent = 2,   // the platform reported "file / path not found"
};

// Creates one folder from the name pair (the 16-bit call when the platform has 16-bit
// file calls and `wideName` is given and not empty) and on success gives it
// `attributes` (also when they are 0).
int MakeFolder(const char* name, const char16_t* wideName, uint32_t attributes);

// Creates every missing folder along `path` (the 16-bit name when given and not empty),
// from the top down; with `skipLast` the last component (a file name) is not created.
// Both "\" and "/" separate folders. Results of the single creations are ignored.
void MakeFolderChain(const char* path, const char16_t* wideName, bool skipLast);

}  // namespace kez
