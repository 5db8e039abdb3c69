// A structure-aware mutator for whole archives (one or more volumes back to back): it
// finds the blocks, changes fields, sizes, flags, names and data of one of them (or adds,
// drops, repeats or swaps blocks, or adds a sub-block or a folder chain), then writes the
// header CRCs back so that the mutant gets past the header checks and reaches the code
// behind them. Headers of archives with encrypted headers are left to the byte mutator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "platform/crc32.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace kezfuzz {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kSignature[7] = {0x4B, 0x65, 0x7A, 0x21, 0x1A, 0x07, 0x00};

inline uint32_t Get16(const Bytes& b, size_t p) { return b[p] | (b[p + 1] << 8); }
inline uint32_t Get32(const Bytes& b, size_t p) {
    return b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (uint32_t(b[p + 3]) << 24);
}
inline void Put16(Bytes& b, size_t p, uint32_t v) {
    b[p] = uint8_t(v);
    b[p + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t p, uint32_t v) {
    for (int i = 0; i < 4; i++) b[p + i] = uint8_t(v >> (8 * i));
}

struct Block {
    size_t pos = 0;
    size_t headerSize = 0;
    size_t dataSize = 0;  // bytes behind the header that belong to the block
    uint8_t type = 0;
    uint16_t flags = 0;
    bool entry() const { return type == kez::kBlockFile || type == kez::kBlockSub; }
    size_t end() const { return pos + headerSize + dataSize; }
};

// Blocks of every volume in `b` whose headers lie wholly inside it. Encrypted headers
// cannot be followed, so only the main block of such an archive is listed.
inline std::vector<Block> ParseBlocks(const Bytes& b) {
    std::vector<Block> blocks;
    size_t sig = 0;
    while (sig + 7 <= b.size()) {
        auto it = std::search(b.begin() + sig, b.end(), kSignature, kSignature + 7);
        if (it == b.end()) break;
        size_t pos = size_t(it - b.begin()) + 7;
        bool encrypted = false;
        while (pos + 7 <= b.size() && !encrypted) {
            Block k;
            k.pos = pos;
            k.type = b[pos + 2];
            k.flags = uint16_t(Get16(b, pos + 3));
            k.headerSize = Get16(b, pos + 5);
            if (k.headerSize < 7 || pos + k.headerSize > b.size()) break;
            if (k.entry() && k.headerSize >= 32) {
                uint64_t data = Get32(b, pos + 7);
                if ((k.flags & kez::kFileLargeSizes) && k.headerSize >= 40) data |= uint64_t(Get32(b, pos + 32)) << 32;
                k.dataSize = size_t(std::min<uint64_t>(data, b.size() - pos - k.headerSize));
            } else if (!k.entry() && (k.flags & 0x8000) && k.headerSize >= 11) {
                k.dataSize = std::min<size_t>(Get32(b, pos + 7), b.size() - pos - k.headerSize);
            }
            if (k.type == kez::kBlockMain && (k.flags & kez::kMainEncryptedHeaders)) encrypted = true;
            blocks.push_back(k);
            pos = k.end();
            if (k.type == kez::kBlockEnd) break;
        }
        sig = pos > size_t(it - b.begin()) + 7 ? pos : size_t(it - b.begin()) + 7;
    }
    return blocks;
}

// Writes the header CRC of every listed block as the reader computes it.
inline void FixCrcs(Bytes& b, const std::vector<Block>& blocks) {
    for (const Block& k : blocks) {
        if (k.pos + k.headerSize > b.size()) continue;
        size_t covered = k.headerSize;
        if ((k.type == kez::kBlockMain && (k.flags & kez::kMainComment)) || k.type == kez::kBlockOldComment)
            covered = 13;
        if (k.pos + covered > b.size() || covered < 3) continue;
        const uint32_t crc = ~kez::Crc32Update(0xFFFFFFFFu, b.data() + k.pos + 2, covered - 2);
        Put16(b, k.pos, crc & 0xFFFF);
    }
}

class Mutator {
public:
    explicit Mutator(unsigned seed) : rng_(seed) {}

    // Mutates `b` in place, keeping it at most `maxSize` bytes.
    void Mutate(Bytes& b, size_t maxSize) {
        std::vector<Block> blocks = ParseBlocks(b);
        if (blocks.empty() || Pick(10) == 0) {
            ByteMutate(b, 0, b.size(), maxSize);
            return;
        }
        const int rounds = 1 + int(Pick(3));
        for (int r = 0; r < rounds; r++) {
            blocks = ParseBlocks(b);
            if (blocks.empty()) break;
            Block& k = blocks[Pick(blocks.size())];
            switch (Pick(9)) {
                case 0:
                case 1: MutateField(b, k); break;
                case 2: MutateName(b, k); break;
                case 3: MutateData(b, k, maxSize); break;
                case 4: Restructure(b, blocks); break;
                case 5: InsertBlock(b, k.end(), MakeSubBlock()); break;
                case 6: InsertBlock(b, k.end(), MakeEntry()); break;
                case 7: MutateSize(b, k); break;
                default: ByteMutate(b, k.pos + 2, k.headerSize - 2, maxSize); break;
            }
        }
        if (b.size() > maxSize) b.resize(maxSize);
        // Now and then the CRCs stay as they are, so the failure paths keep their share.
        if (Pick(16) != 0) FixCrcs(b, ParseBlocks(b));
    }

    // The blocks of `a` up to a point, then those of `other` from a point on.
    void Cross(Bytes& a, const Bytes& other, size_t maxSize) {
        const auto ba = ParseBlocks(a);
        const auto bo = ParseBlocks(other);
        if (ba.size() < 2 || bo.size() < 2) return;
        const Block& cutA = ba[1 + Pick(ba.size() - 1)];
        const Block& cutO = bo[1 + Pick(bo.size() - 1)];
        a.resize(cutA.pos);
        a.insert(a.end(), other.begin() + long(cutO.pos), other.end());
        if (a.size() > maxSize) a.resize(maxSize);
        FixCrcs(a, ParseBlocks(a));
    }

private:
    size_t Pick(size_t n) { return n == 0 ? 0 : size_t(rng_() % n); }

    void ByteMutate(Bytes& b, size_t from, size_t length, size_t maxSize) {
        if (from > b.size()) return;
        length = std::min(length, b.size() - from);
        // The piece is mutated on its own and put back in its place.
        Bytes piece(b.begin() + long(from), b.begin() + long(from + length));
        const size_t room = maxSize > b.size() - length ? maxSize - (b.size() - length) : length;
        piece.resize(std::max<size_t>(room, 1));
        const size_t n = LLVMFuzzerMutate(piece.data(), length, piece.size());
        piece.resize(n);
        b.erase(b.begin() + long(from), b.begin() + long(from + length));
        b.insert(b.begin() + long(from), piece.begin(), piece.end());
    }

    uint32_t Interesting32(uint32_t old) {
        static constexpr uint32_t kValues[] = {0,          1,          2,          7,          16,
                                               0x7F,       0x80,       0xFF,       0x100,      0xFFFF,
                                               0x10000,    0x400000,   0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                                               0xFFFFFFFF, 0x3FFFFF,   0x10000000};
        switch (Pick(3)) {
            case 0: return kValues[Pick(std::size(kValues))];
            case 1: return old + uint32_t(Pick(33)) - 16;
            default: return uint32_t(rng_());
        }
    }

    void MutateField(Bytes& b, const Block& k) {
        const size_t p = k.pos;
        if (Pick(3) == 0) {  // a flag bit
            Put16(b, p + 3, Get16(b, p + 3) ^ (1u << Pick(16)));
            return;
        }
        if (!k.entry() || k.headerSize < 32) {
            if (k.headerSize > 7) b[p + 7 + Pick(k.headerSize - 7)] = uint8_t(rng_());
            return;
        }
        switch (Pick(8)) {
            case 0: Put32(b, p + 11, Interesting32(Get32(b, p + 11))); break;  // unpacked size
            case 1: b[p + 15] = uint8_t(Pick(9)); break;                        // host
            case 2: Put32(b, p + 16, Interesting32(Get32(b, p + 16))); break;   // data CRC
            case 3: Put32(b, p + 20, uint32_t(rng_())); break;                  // time
            case 4: {
                static constexpr uint8_t kVersions[] = {15, 20, 26, 29, 36, 37, 0, 255};
                b[p + 24] = kVersions[Pick(std::size(kVersions))];
                break;
            }
            case 5: b[p + 25] = uint8_t(0x2F + Pick(8)); break;  // method
            case 6: {
                static constexpr uint32_t kAttributes[] = {0x10, 0x20, 0x01, 0x07, 0x08, 0x41ED0000, 0xA1FF0000,
                                                           0x81A40000, 0x11000, 0xFFFFFFFF};
                Put32(b, p + 28, kAttributes[Pick(std::size(kAttributes))]);
                break;
            }
            default:
                if (k.headerSize >= 40 && (k.flags & kez::kFileLargeSizes))
                    Put32(b, p + 32 + 4 * Pick(2), Interesting32(Get32(b, p + 32)));
                else
                    Put16(b, p + 3, Get16(b, p + 3) | kez::kFileLargeSizes);
                break;
        }
    }

    // The packed size or the header size lie, or the data grows or shrinks with it.
    void MutateSize(Bytes& b, const Block& k) {
        if (Pick(2) == 0) {
            Put16(b, k.pos + 5, uint32_t(k.headerSize) + uint32_t(Pick(17)) - 8);
        } else if (k.entry() && k.headerSize >= 32) {
            Put32(b, k.pos + 7, Interesting32(Get32(b, k.pos + 7)));
        }
    }

    std::string NameToken() {
        static const char* const kTokens[] = {"..", ".", "\\", "/", "a", "C:", "\\\\?\\", "con", "x ", "...",
                                              "\xC3\xA9", "\x81\x5C", "*", "?", ":", "stm:s", "\x00"};
        std::string t = kTokens[Pick(std::size(kTokens))];
        if (t.empty()) t.push_back('\0');
        return t;
    }

    std::string MakeName() {
        std::string name;
        switch (Pick(4)) {
            case 0: name.assign(1023 + Pick(3) - 1, 'n'); break;  // at the length limit
            case 1: {                                            // a deep chain of folders
                const size_t depth = 1 + Pick(400);
                for (size_t i = 0; i < depth; i++) name += "d\\";
                name += "f";
                break;
            }
            default: {
                const size_t parts = 1 + Pick(8);
                for (size_t i = 0; i < parts; i++) name += NameToken();
                break;
            }
        }
        return name;
    }

    // Replaces an entry's name field, moving the rest of the header along.
    void MutateName(Bytes& b, const Block& k) {
        if (!k.entry() || k.headerSize < 32) return;
        const size_t fixed = (k.flags & kez::kFileLargeSizes) ? 40 : 32;
        if (k.headerSize < fixed) return;
        const size_t nameSize = std::min<size_t>(Get16(b, k.pos + 26), k.headerSize - fixed);
        std::string name = MakeName();
        if (Pick(4) == 0 && nameSize > 0) {  // keep the old name and add to it
            name = std::string(b.begin() + long(k.pos + fixed), b.begin() + long(k.pos + fixed + nameSize)) + NameToken();
        }
        const size_t newHeader = k.headerSize - nameSize + name.size();
        if (newHeader > 0xFFFF) return;
        b.erase(b.begin() + long(k.pos + fixed), b.begin() + long(k.pos + fixed + nameSize));
        b.insert(b.begin() + long(k.pos + fixed), name.begin(), name.end());
        Put16(b, k.pos + 26, uint32_t(name.size()));
        Put16(b, k.pos + 5, uint32_t(newHeader));
    }

    // Mutates the data behind an entry; the packed size follows, and a stored entry
    // gets the CRC of its new data (most of the time) so that it is written out whole.
    void MutateData(Bytes& b, const Block& k, size_t maxSize) {
        if (!k.entry() || k.headerSize < 32) {
            ByteMutate(b, k.pos + k.headerSize, k.dataSize, maxSize);
            return;
        }
        const size_t start = k.pos + k.headerSize;
        const size_t before = b.size();
        ByteMutate(b, start, k.dataSize, maxSize);
        const size_t newSize = k.dataSize + b.size() - before;
        Put32(b, k.pos + 7, uint32_t(newSize));
        if (b[k.pos + 25] == 0x30 && !(k.flags & kez::kFileEncrypted) && Pick(4) != 0) {
            Put32(b, k.pos + 11, uint32_t(newSize));
            Put32(b, k.pos + 16, kez::Crc32(std::span<const uint8_t>(b.data() + start, newSize)));
        }
    }

    void Restructure(Bytes& b, const std::vector<Block>& blocks) {
        if (blocks.size() < 2) return;
        const Block& k = blocks[1 + Pick(blocks.size() - 1)];  // never the main block
        Bytes copy(b.begin() + long(k.pos), b.begin() + long(k.end()));
        switch (Pick(3)) {
            case 0: b.erase(b.begin() + long(k.pos), b.begin() + long(k.end())); break;
            case 1: b.insert(b.begin() + long(k.end()), copy.begin(), copy.end()); break;
            default: {
                const Block& o = blocks[1 + Pick(blocks.size() - 1)];
                if (o.pos <= k.pos) return;
                b.erase(b.begin() + long(k.pos), b.begin() + long(k.end()));
                const size_t at = o.end() - copy.size();
                b.insert(b.begin() + long(at), copy.begin(), copy.end());
                break;
            }
        }
    }

    void InsertBlock(Bytes& b, size_t at, const Bytes& block) {
        if (at > b.size()) at = b.size();
        b.insert(b.begin() + long(at), block.begin(), block.end());
    }

    // An entry header with a name, optional sub-block data and stored data.
    Bytes EntryHeader(uint8_t type, uint16_t flags, const std::string& name, const Bytes& subData,
                      const Bytes& data, uint32_t unpSize, uint32_t attributes) {
        Bytes h(32, 0);
        h[2] = type;
        Put16(h, 3, flags | 0x8000);
        Put32(h, 7, uint32_t(data.size()));
        Put32(h, 11, unpSize);
        h[15] = uint8_t(Pick(2) ? 2 : 3);
        Put32(h, 16, kez::Crc32(std::span<const uint8_t>(data)));
        Put32(h, 20, 0x5A8E3C21);
        h[24] = Pick(4) ? 29 : 36;
        h[25] = 0x30;
        Put16(h, 26, uint32_t(name.size()));
        Put32(h, 28, attributes);
        h.insert(h.end(), name.begin(), name.end());
        h.insert(h.end(), subData.begin(), subData.end());
        Put16(h, 5, uint32_t(h.size()));
        h.insert(h.end(), data.begin(), data.end());
        return h;
    }

    Bytes RandomBytes(size_t n) {
        Bytes d(n);
        for (auto& c : d) c = uint8_t(rng_());
        return d;
    }

    Bytes MakeSubBlock() {
        static const char* const kNames[] = {"CMT", "ACL", "STM", "AV", "XYZ"};
        const std::string name = kNames[Pick(std::size(kNames))];
        Bytes subData;
        if (name == "STM") {  // the stream name lives in the header
            const std::string s = Pick(2) ? ":s" : MakeName();
            for (char c : s) {
                subData.push_back(uint8_t(c));
                subData.push_back(0);
            }
        }
        Bytes data = RandomBytes(Pick(64));
        if (name == "CMT" && Pick(2)) {
            const std::string text = "Title=t\r\nPath=p\r\nSilent=1\r\n";
            data.assign(text.begin(), text.end());
        }
        const uint32_t unp = Pick(8) == 0 ? Interesting32(uint32_t(data.size())) : uint32_t(data.size());
        return EntryHeader(kez::kBlockSub, 0, name, subData, data, unp, Pick(2));
    }

    // A file or folder entry of the kinds hostile archives use: a deep chain, a name at
    // the length limit, a size of terabytes, an entry continued from nowhere.
    Bytes MakeEntry() {
        std::string name = MakeName();
        const bool folder = Pick(2) == 0;
        uint16_t flags = folder ? kez::kFileDirectory : 0;
        Bytes data = folder ? Bytes() : RandomBytes(Pick(32));
        uint32_t unp = uint32_t(data.size());
        if (Pick(4) == 0) {
            flags |= kez::kFileLargeSizes;  // terabytes claimed, a few bytes present
            unp = 0xFFFFFFFF;
        }
        if (Pick(8) == 0) flags |= kez::kFileSplitBefore;
        Bytes h = EntryHeader(kez::kBlockFile, flags, name, {}, data, unp, folder ? 0x10 : 0x20);
        if (flags & kez::kFileLargeSizes) {
            const size_t hs = Get16(h, 5);
            Bytes high(8, 0);
            Put32(high, 4, 0x10000);  // unpacked size high part
            h.insert(h.begin() + 32, high.begin(), high.end());
            Put16(h, 5, uint32_t(hs + 8));
        }
        return h;
    }

    std::minstd_rand rng_;
};

}  // namespace kezfuzz
