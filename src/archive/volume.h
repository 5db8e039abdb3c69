// Switching an archive reader from one volume to the next.
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"

namespace kez {

// The packed-data position of the entry being read; a volume switch in the middle of an
// entry renews it from the continuation block. The data pipe is one.
struct PackedCursor {
    int64_t packedLeft = 0;     // packed bytes of the entry still to be read in this volume
    int64_t packedRead = 0;     // packed bytes read since the entry's data began in this volume
    uint32_t packedCrc = 0xFFFFFFFFu;  // CRC-32 register over those bytes (not inverted)
    int64_t archiveSize = 0;    // size of the archive file being read, for progress
    bool continuesInNextVolume = false;
    bool stopRequested = false;
};

// Moves `archive` to the next volume: checks the packed-data CRC of the part just read
// (when `cursor` is given and the entry is split), works out the next name in the scheme
// of the main block, opens it (trying the old scheme once, then asking the user through
// AskNextVolume), locates the archive in it and reads the continuation block (or the
// first block). True when the reader stands on it; false when the volume is absent and
// the user gave up ("The required volume is absent"), the reader then being back in the
// previous volume where it was. A next file that is no archive ends the run (code 2).
bool NextVolume(ArchiveReader& archive, PackedCursor* cursor);

// The size of the volume open in `archive`, of the ones before it, and of the further
// volumes found under their names: the data of the whole archive as far as it is known.
int64_t KnownArchiveSize(ArchiveReader& archive);

}  // namespace kez
