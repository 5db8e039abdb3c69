// Building an archive (or a set of volumes, or a self-extracting file) from files and
// folders on disk: the work behind the kezpack command, usable from tests as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/pack_codec.h"

namespace kez {

// kAuto packs the whole archive with LZ and with PPM at the same time (two threads) and
// keeps the smaller one (LZ when equal).
enum class PackMethod { kStore, kLz, kPpm, kAuto };

// Files whose name matches `mask` ("*" and "?", case-insensitive; matched against the
// file name, or against the whole name in the archive when the mask holds a "/" or "\")
// get `filter`. The first matching rule counts.
struct PackFilterRule {
    std::string mask;
    PackFilter filter;
};
enum class PackNameForm { kEncoded16, kUtf8 };

struct PackOptions {
    std::string archivePath;            // the output (the first volume)
    std::vector<std::string> inputs;    // files and folders; folders are added recursively
    PackMethod method = PackMethod::kLz;
    int ppmOrder = 6;                   // PPM model order: 2..16, 19, 22, ... 64
    uint32_t ppmMemoryMb = 16;          // PPM model memory, 1..255 MB
    std::vector<PackFilterRule> filterRules;
    bool autoExecutableFilter = true;   // E8/E9 for executables no rule names
    // Forces every compressed file through these segments (LZ and PPM blocks in one
    // entry); the rest of a file goes to the last segment's coder. Empty: by `method`.
    std::vector<PackSegment> segmentLayout;
    bool solid = false;
    std::string password;               // non-empty: encrypt the file data
    bool encryptHeaders = false;        // encrypt the headers too (needs a password)
    bool version36 = false;             // mark entries with unpack version 36
    PackNameForm nameForm = PackNameForm::kEncoded16;  // for names beyond plain ASCII
    bool extendedTimes = true;          // store the modification time to 100 ns
    uint64_t volumeSize = 0;            // 0: one archive; else the largest volume size
    bool oldVolumeNames = false;        // .k00, .k01 ... instead of .part2 ...
    std::string commentFile;            // the archive comment (a script), when not empty
    bool commentUtf16 = false;          // store the comment as UTF-16
    bool commentCompressed = false;     // LZ-compress the comment
    std::string sfxModule;              // module put in front of the archive
    std::string messageBlock;           // message block put between module and archive
    bool followLinks = false;           // store what symbolic links point to
    bool saltPerEntry = false;          // a salt of its own for every encrypted entry and header
    bool verbose = false;
    // Threads for a non-solid archive (its entries are coded side by side and written in
    // order): 1 or 2; 0: two where the machine has two cores or more.
    unsigned threads = 0;
    // When set and it turns true (a signal handler may set it), the job stops soon after,
    // removes what it wrote and fails with `interrupted` set; an older archive of the
    // name stays as it was.
    const std::atomic<bool>* cancel = nullptr;
    // Told about every item passed over (a line with the name and the reason), as it happens.
    std::function<void(const std::string&)> onSkip;
    // Told about every name that differs from another only in case (both are stored).
    std::function<void(const std::string&)> onWarning;
    // Told after every piece of input read: files done, bytes read, and the totals.
    std::function<void(uint64_t files, uint64_t bytes, uint64_t totalFiles, uint64_t totalBytes)> onProgress;
};

struct PackResult {
    bool ok = false;
    bool interrupted = false;           // stopped by `cancel`
    std::string error;                  // why it failed, for the user
    std::vector<std::string> written;   // the files written (volumes in order)
    std::vector<std::string> skipped;   // items passed over, with the reason
    std::vector<std::string> warnings;  // names that differ from another only in case
    // Further warnings, one line each (times out of range, hard links, the comment's
    // text); nothing was lost that the format can hold.
    std::vector<std::string> notices;
    // Files that changed while they were read (size or modification time): each is
    // stored as it was read, consistently (size and CRC of the bytes stored).
    std::vector<std::string> changed;
    uint64_t clampedTimes = 0;          // entries whose time lay outside 1980..2107
    uint64_t linksAdded = 0;
    uint64_t filesAdded = 0;
    uint64_t foldersAdded = 0;
    uint64_t inputBytes = 0;
    uint64_t packedBytes = 0;
    uint64_t storedFiles = 0;           // files kept as they are (method store)
    uint64_t ppmFiles = 0;              // files whose stream holds PPM blocks
    uint64_t filteredFiles = 0;         // files packed with a filter
    PackCodecStats codec;               // blocks and filter records written
};

// Reads every input, packs it and writes the archive or volumes. Items that cannot be
// stored (unreadable, FIFOs, sockets, devices, names the archive cannot hold) are passed
// over and listed in `skipped`; the job still succeeds.
PackResult RunPackJob(const PackOptions& options);

}  // namespace kez
