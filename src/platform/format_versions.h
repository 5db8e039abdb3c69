// The versions of the archive format that this system reads and writes: an entry's
// unpack version and the main block's encryption version. Kept at the bottom of the
// layers because the decoder, the key derivation, the archive reader, the extraction and
// the writer all decide by them, and none of those may include the others.
#pragma once

#include <cstdint>

namespace kez {

// The packed stream of these two versions is the same; 36 differs in how keys are
// derived from the password (see HandsOffKeys in crypt/key_derivation.h).
inline constexpr uint8_t kUnpackVersion29 = 29;
inline constexpr uint8_t kUnpackVersion36 = 36;
constexpr bool IsKnownUnpackVersion(uint32_t version) {
    return version == kUnpackVersion29 || version == kUnpackVersion36;
}

// From this version on a folder is marked by the dictionary bits alone (before it, by
// the folder attribute too), and an entry split across volumes stores the CRC of its
// part in each volume.
inline constexpr uint8_t kUnpackVersion20 = 20;

// The newest version understood, as an encryption version or an unpack version.
inline constexpr uint8_t kNewestVersion = kUnpackVersion36;

// Entries encrypted with a version before 29 use an older cipher that this system does
// not have: no key is derived for them.
constexpr bool IsLegacyEncryption(uint32_t version) { return version < kUnpackVersion29; }

}  // namespace kez
