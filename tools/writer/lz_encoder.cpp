#include "writer/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "runtime/compiler.h"
#include "unpack/lz_format.h"
#include "writer/huffman_builder.h"

namespace kez {

namespace {

constexpr uint32_t kWindowSize = kLzWindowSize;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kMaxDistance = kWindowSize - 1;
constexpr uint32_t kMaxLength = 257;  // longest length every match code can carry
constexpr uint32_t kRowBits = 18;    // rows of the 4-byte match finder
constexpr uint32_t kHash3Bits = 14;  // 3-byte heads: only near matches use them
// A 3-byte match farther than this costs more bits than its literals.
constexpr uint32_t kNearLimit3 = kLzBonusDistance1;
// The longest stride between searches in data that does not compress.
constexpr uint32_t kMaxSkipStride = 64;
// Absolute positions are moved down before they pass this (with room for a chunk).
constexpr uint64_t kRebaseLimit = uint64_t(1) << 30;
constexpr uint32_t kMaxCodeLength = 15;

enum Table : uint8_t { kMain = 0, kDist = 1, kLow = 2, kRepLen = 3, kRaw = 4, kLowPending = 5,
                       kSkip = 6 };
constexpr const std::array<uint32_t, 4>& kTableSizes = kLzTableSizes;

// The slot of every length value 0..255 (the inverse of the length slots).
struct LengthSlotOf {
    std::array<uint8_t, 256> slot{};
};

constexpr LengthSlotOf MakeLengthSlotOf() {
    LengthSlotOf t;
    for (uint32_t slot = 0; slot < kRepeatLengthSymbols; ++slot) {
        const uint32_t base = kLzLengthSlots.base[slot];
        for (uint32_t v = base; v < base + (1u << kLzLengthSlots.bits[slot]) && v < 256; ++v) t.slot[v] = uint8_t(slot);
    }
    return t;
}

constexpr LengthSlotOf kLengthSlotOf = MakeLengthSlotOf();

uint32_t DistanceSlot(uint32_t value) {
    const auto& base = kLzDistanceSlots.base;
    auto it = std::upper_bound(base.begin(), base.end(), value);
    return uint32_t(it - base.begin()) - 1;
}

uint32_t LengthBonus(uint32_t distance) { return LzLengthBonus(distance); }

// One code-length symbol of a table header with its extra bits.
struct LengthCode {
    uint8_t symbol;
    uint8_t bits;
    uint32_t extra;
};

std::vector<LengthCode> CodeLengthSymbols(const std::array<uint8_t, kLzTableLengths>& lengths,
                                          const std::array<uint8_t, kLzTableLengths>& previous) {
    std::vector<LengthCode> codes;
    for (uint32_t i = 0; i < kLzTableLengths;) {
        uint8_t v = lengths[i];
        auto runOf = [&](uint8_t value) {
            uint32_t r = 0;
            while (i + r < kLzTableLengths && lengths[i + r] == value) {
                ++r;
            }
            return r;
        };
        uint32_t run = 0;
        bool zeros = v == 0;
        if (zeros) {
            run = runOf(0);
        } else if (i > 0 && v == lengths[i - 1]) {
            run = runOf(v);
        }
        if (run >= 3) {
            uint32_t n = std::min<uint32_t>(run, 138);
            if (n <= 10) {
                codes.push_back({uint8_t(zeros ? kCodeZerosShort : kCodeRepeatShort), 3, n - 3});
            } else {
                codes.push_back({uint8_t(zeros ? kCodeZerosLong : kCodeRepeatLong), 7, n - 11});
            }
            i += n;
            continue;
        }
        codes.push_back({uint8_t((v - previous[i]) & 15), 0, 0});
        ++i;
    }
    return codes;
}

// The 20 code-length-table lengths: 4 bits each, 15 escaped, runs of zeros shortened.
void WriteCodeLengthLengths(BitWriter& out, std::span<const uint8_t> lengths) {
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] == 0) {
            size_t run = 0;
            while (i + run < lengths.size() && lengths[i + run] == 0) {
                ++run;
            }
            if (run >= 3) {
                size_t n = std::min<size_t>(run, 17);
                out.WriteBits(15, 4);
                out.WriteBits(uint32_t(n - 2), 4);
                i += n;
                continue;
            }
        }
        out.WriteBits(lengths[i], 4);
        if (lengths[i] == 15) {
            out.WriteBits(0, 4);
        }
        ++i;
    }
}

uint64_t CodeLengthLengthsCost(std::span<const uint8_t> lengths) {
    BitWriter probe;
    WriteCodeLengthLengths(probe, lengths);
    return probe.BitCount();
}

}  // namespace

LzEncoder::LzEncoder() : LzEncoder(Options{}) {}

LzEncoder::LzEncoder(const Options& options) : options_(options) {
    if (options_.blockTokens == 0) {
        options_.blockTokens = 1;
    }
    options_.maxChain = std::clamp<uint32_t>(options_.maxChain, 1, kRowSlots);
    options_.insertLength = std::max<uint32_t>(options_.insertLength, 2);
    Reset();
}

void LzEncoder::Reset() {
    // The hash tables are filled once; a new stream starts above every position they
    // hold (see rows_), so a tree of small files packed one stream each clears nothing.
    historyBase_ += history_.size();
    history_.clear();
    matcherDistances_.fill(0);
    recentDistances_.fill(0);
    lastDistance_ = 0;
    prevLength_ = 0;
    previousLengths_.fill(0);
}

void LzEncoder::BeginEntry(bool solid) {
    if (!solid) {
        Reset();
    } else if (history_.size() > 4 * size_t(kWindowSize)) {
        size_t drop = history_.size() - kWindowSize;
        history_.erase(history_.begin(), history_.begin() + ptrdiff_t(drop));
        historyBase_ += drop;
    }
    out_.Take();
    tokens_.clear();
    filterRecords_.clear();
}

std::vector<uint8_t> LzEncoder::Encode(std::span<const uint8_t> input, bool solid) {
    BeginEntry(solid);
    AddData(input);
    return FinishEntry();
}

uint32_t LzEncoder::MatchLength(uint32_t a, uint32_t b, uint32_t limit) const {
    const uint8_t* pa = history_.data() + (a - historyBase_);
    const uint8_t* pb = history_.data() + (b - historyBase_);
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, pa + n, 8);
        std::memcpy(&y, pb + n, 8);
        if (x != y) {
            return n + uint32_t(__builtin_ctzll(x ^ y) / 8);
        }
        n += 8;
    }
    while (n < limit && pa[n] == pb[n]) {
        ++n;
    }
    return n;
}

namespace {
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// 32 bits of hash over 4 bytes: the top kRowBits pick the row, the next 8 are the tag.
inline uint32_t Hash4(const uint8_t* p) { return Load32(p) * 2654435761u; }
inline uint32_t RowOf(uint32_t hash) { return hash >> (32 - kRowBits); }
inline uint8_t TagOf(uint32_t hash) { return uint8_t(hash >> (24 - kRowBits)); }
inline uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v * 2654435761u) >> (32 - kHash3Bits);
}
inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
}  // namespace

// A position is inserted once, when its four bytes are in the history; the last three
// of a piece wait for the next piece (AddData inserts them first).
void LzEncoder::InsertHash(uint32_t pos) {
    size_t at = pos - historyBase_;
    if (at + 4 > history_.size()) {
        return;
    }
    const uint8_t* p = history_.data() + at;
    const uint32_t h = Hash4(p);
    Row& row = rows_[RowOf(h)];
    const uint32_t slot = row.next;
    row.next = uint8_t(slot + 1 == kRowSlots ? 0 : slot + 1);
    row.positions[slot] = pos + 1;
    row.tags[slot] = TagOf(h);
    head3_[Hash3(p)] = pos + 1;
    head2_[Hash2(p)] = pos + 1;
}

void LzEncoder::InsertRange(uint32_t from, uint32_t to) {
    // The rows a few positions ahead are asked for early: their reads overlap.
    constexpr uint32_t kAhead = 4;
    const uint64_t available = historyBase_ + history_.size();
    for (uint32_t p = from; p < to; ++p) {
        if (uint64_t(p) + kAhead + 4 <= available) {
            KEZ_PREFETCH(&rows_[RowOf(Hash4(history_.data() + (p + kAhead - historyBase_)))]);
        }
        InsertHash(p);
    }
}

bool LzEncoder::Encodable(uint32_t length, uint32_t distance) const {
    if (distance == 0 || distance > kMaxDistance || length < 2 || length > kMaxLength) {
        return false;
    }
    for (uint32_t d : matcherDistances_) {
        if (d == distance) {
            return true;
        }
    }
    if (length == 2) {
        return distance <= 256;
    }
    return length >= 3 + LengthBonus(distance);
}

uint32_t LzEncoder::FindMatch(uint32_t pos, uint32_t end, uint32_t& distance) const {
    uint32_t maxLength = std::min<uint32_t>(kMaxLength, end - pos);
    uint64_t available = pos - historyBase_;
    if (maxLength < 2) {
        return 0;
    }
    uint32_t repLength = 0;
    uint32_t repDistance = 0;
    for (uint32_t d : matcherDistances_) {
        if (d == 0 || d > available) {
            continue;
        }
        uint32_t n = MatchLength(pos, pos - d, maxLength);
        if (n > repLength) {
            repLength = n;
            repDistance = d;
        }
    }
    if (repLength >= options_.niceLength || repLength == maxLength) {
        distance = repDistance;
        return repLength;
    }
    uint32_t best = 0;
    uint32_t bestDistance = 0;
    const uint8_t* cur = history_.data() + (pos - historyBase_);
    if (maxLength >= 4) {
        const uint32_t first4 = Load32(cur);
        const uint32_t h = Hash4(cur);
        const Row& row = rows_[RowOf(h)];
        const uint8_t tag = TagOf(h);
        const uint32_t* positions = row.positions;
        const uint8_t* tags = row.tags;
        // First the candidates, newest first (an empty or stale slot ends the row: the
        // older ones are older still), with their bytes asked for at once so that the
        // reads overlap; then they are measured.
        uint32_t found[kRowSlots];
        uint32_t count = 0;
        uint32_t slot = row.next;
        for (uint32_t k = 0; k < kRowSlots && count < options_.maxChain; ++k) {
            slot = slot == 0 ? kRowSlots - 1 : slot - 1;
            const uint32_t candidate = positions[slot];
            const uint32_t c = candidate - 1;
            if (candidate == 0 || c < historyBase_ || c >= pos || pos - c > kMaxDistance) {
                break;
            }
            if (tags[slot] == tag) {
                found[count++] = c;
                KEZ_PREFETCH(history_.data() + (c - historyBase_));
            }
        }
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t c = found[k];
            const uint32_t d = pos - c;
            const uint8_t* cp = history_.data() + (c - historyBase_);
            // Only a candidate that beats the best so far is measured: its byte at the
            // best length must match, and its first four (the hash may collide).
            if ((best < 4 || cp[best] == cur[best]) && Load32(cp) == first4) {
                uint32_t n = MatchLength(pos, c, maxLength);
                if (n > best && Encodable(n, d)) {
                    best = n;
                    bestDistance = d;
                    if (n >= options_.niceLength || n >= maxLength) {
                        break;
                    }
                    if (n >= options_.goodLength) {
                        count = std::min(count, k + 3);
                    }
                }
            }
        }
    }
    if (best < 4 && maxLength >= 3) {
        uint32_t candidate = head3_[Hash3(cur)];
        if (candidate != 0 && candidate - 1 >= historyBase_ && pos - (candidate - 1) < kNearLimit3) {
            uint32_t n = MatchLength(pos, candidate - 1, maxLength);
            uint32_t d = pos - (candidate - 1);
            if (n >= 3 && n > best && Encodable(n, d)) {
                best = n;
                bestDistance = d;
            }
        }
    }
    if (repLength >= 2 && repLength + 1 >= best) {
        distance = repDistance;
        return repLength;
    }
    if (best >= 3) {
        distance = bestDistance;
        return best;
    }
    uint32_t candidate = head2_[Hash2(cur)];
    if (candidate != 0 && candidate - 1 >= historyBase_) {
        uint32_t d = pos - (candidate - 1);
        if (d <= 256 && MatchLength(pos, candidate - 1, 2) == 2) {
            distance = d;
            return 2;
        }
    }
    return 0;
}

void LzEncoder::NoteDistance(uint32_t distance) {
    uint32_t k = 0;
    while (k < 3 && matcherDistances_[k] != distance) {
        ++k;
    }
    for (; k > 0; --k) {
        matcherDistances_[k] = matcherDistances_[k - 1];
    }
    matcherDistances_[0] = distance;
}

void LzEncoder::PushToken(uint32_t length, uint32_t value) {
    tokens_.push_back({length, value});
    if (tokens_.size() >= options_.blockTokens) {
        WriteBlock(false);
    }
}

void LzEncoder::MakeRoom(size_t incoming) {
    // Only the last window can be referred to: keep at most two windows of history, so
    // that memory stays the same however long the entry or the solid stream is.
    if (history_.size() + incoming > 2 * size_t(kWindowSize)) {
        const size_t keep = history_.size() > kWindowSize ? kWindowSize : history_.size();
        const size_t drop = history_.size() - keep;
        history_.erase(history_.begin(), history_.begin() + ptrdiff_t(drop));
        historyBase_ += drop;
    }
    // Positions are 32-bit: long before they could wrap, move them all down by a whole
    // number of windows (chain slots are positions modulo the window, so they stay put).
    if (historyBase_ + history_.size() + incoming > kRebaseLimit) {
        const uint64_t delta = historyBase_ & ~uint64_t(kWindowMask);
        if (delta == 0) return;
        const uint32_t d = uint32_t(delta);
        auto shift = [d](std::vector<uint32_t>& table) {
            for (uint32_t& v : table) v = v > d ? v - d : 0;
        };
        for (Row& row : rows_) {
            for (uint32_t& v : row.positions) v = v > d ? v - d : 0;
        }
        shift(head3_);
        shift(head2_);
        historyBase_ -= delta;
    }
}

void LzEncoder::PrepareTables() {
    // Made on first use: an encoder that only ever sees PPM-coded data needs none.
    if (rows_.empty()) {
        rows_.assign(size_t(1) << kRowBits, Row{});
        head3_.assign(size_t(1) << kHash3Bits, 0);
        head2_.assign(size_t(1) << 16, 0);
    }
}

void LzEncoder::AddData(std::span<const uint8_t> input) {
    PrepareTables();
    MakeRoom(input.size());
    uint32_t start = uint32_t(historyBase_ + history_.size());
    history_.insert(history_.end(), input.begin(), input.end());
    uint32_t end = start + uint32_t(input.size());
    // The last three positions of the previous piece could not be hashed before.
    for (uint32_t p = start >= 3 ? start - 3 : 0; p < start; ++p) {
        if (p >= historyBase_) {
            InsertHash(p);
        }
    }
    auto literal = [&](uint32_t at) { PushToken(0, history_[at - historyBase_]); };
    auto take = [&](uint32_t from, uint32_t length, uint32_t distance, uint32_t inserted) {
        // Positions up to `inserted` are in the hash already.
        const uint32_t stop = from + length;
        if (length <= options_.insertLength) {
            InsertRange(inserted, stop);
        } else {
            InsertRange(inserted, from + options_.insertLength / 2);
            InsertRange(stop - options_.insertLength / 2, stop);
        }
        NoteDistance(distance);
        PushToken(length, distance);
    };
    // Lazy matching: a match found at pos waits (as `pending`) until pos + 1 has been
    // searched; the longer of the two is taken, the other position becomes a literal.
    bool pending = false;
    uint32_t pendingLength = 0;
    uint32_t pendingDistance = 0;
    uint32_t misses = 0;  // positions in a row without a match
    uint32_t pos = start;
    while (pos < end) {
        if (!pending && misses >= options_.skipAfter) {
            // Incompressible so far: pass literals over with a growing stride, neither
            // searched nor hashed, until a search finds a match again.
            const uint32_t stride = std::min(kMaxSkipStride, (misses - options_.skipAfter) / 32 + 1);
            for (uint32_t i = 1; i < stride && pos + 1 < end; ++i, ++pos, ++misses) {
                literal(pos);
            }
        }
        if (pos + 5 <= end) {
            // The next position's row: its read overlaps this position's search.
            KEZ_PREFETCH(&rows_[RowOf(Hash4(history_.data() + (pos + 1 - historyBase_)))]);
        }
        uint32_t distance = 0;
        uint32_t length = FindMatch(pos, end, distance);
        InsertHash(pos);
        if (pending) {
            pending = false;
            if (length <= pendingLength) {
                take(pos - 1, pendingLength, pendingDistance, pos + 1);
                pos += pendingLength - 1;
                continue;
            }
            literal(pos - 1);
        }
        if (length >= 2) {
            misses = 0;
            if (!options_.lazy || length >= options_.lazyLength || pos + 1 >= end) {
                take(pos, length, distance, pos + 1);
                pos += length;
                continue;
            }
            pending = true;
            pendingLength = length;
            pendingDistance = distance;
            ++pos;
            continue;
        }
        literal(pos);
        ++pos;
        ++misses;
    }
}

void LzEncoder::AddDecodedData(std::span<const uint8_t> data) {
    PrepareTables();
    MakeRoom(data.size());
    uint32_t start = uint32_t(historyBase_ + history_.size());
    history_.insert(history_.end(), data.begin(), data.end());
    for (uint32_t p = start >= 3 ? start - 3 : 0; p < start + data.size(); ++p) {
        if (p >= historyBase_) {
            InsertHash(p);
        }
    }
}

void LzEncoder::AddFilter(uint8_t first, std::span<const uint8_t> body) {
    filterRecords_.emplace_back(body.begin(), body.end());
    std::vector<uint8_t>& record = filterRecords_.back();
    // Record: flags byte (with the body-length code in its low 3 bits), then the body.
    uint32_t n = uint32_t(record.size());
    uint8_t code = n >= 1 && n <= 6 ? uint8_t(n - 1) : (n >= 7 && n <= 262 ? 6 : 7);
    record.insert(record.begin(), uint8_t((first & 0xF8) | code));
    PushToken(kFilterToken, uint32_t(filterRecords_.size() - 1));
}

void LzEncoder::EndBlock() { WriteBlock(false); }

std::vector<uint8_t> LzEncoder::FinishEntry() {
    WriteBlock(true);
    return out_.Take();
}

void LzEncoder::WriteBlock(bool endOfEntry) {
    // Kept between blocks: a fresh vector of this size each block is pages mapped and
    // unmapped again.
    std::vector<Op>& ops = ops_;
    ops.clear();
    ops.reserve(tokens_.size() * 3 + 4);
    auto raw = [&](uint32_t value, uint32_t bits) {
        if (bits != 0) {
            ops.push_back({kRaw, uint8_t(bits), value});
        }
    };
    for (const Token& token : tokens_) {
        if (token.length == 0) {
            ops.push_back({kMain, 0, token.value});
            ++stats_.literals;
            continue;
        }
        if (token.length == kFilterToken) {
            const std::vector<uint8_t>& record = filterRecords_[token.value];
            uint32_t n = uint32_t(record.size() - 1);
            ops.push_back({kMain, 0, kSymbolFilter});
            raw(record[0], 8);
            if ((record[0] & 7) == 6) {
                raw(n - 7, 8);
            } else if ((record[0] & 7) == 7) {
                raw(n, 16);
            }
            for (uint32_t i = 1; i <= n; ++i) {
                raw(record[i], 8);
            }
            ++stats_.filterRecords;
            continue;
        }
        uint32_t length = token.length;
        uint32_t distance = token.value;
        if (length == prevLength_ && distance == lastDistance_) {
            ops.push_back({kMain, 0, kSymbolRepeatMatch});
            ++stats_.sameAgain;
            continue;
        }
        uint32_t k = 0;
        while (k < 4 && recentDistances_[k] != distance) {
            ++k;
        }
        if (k < 4) {
            for (uint32_t j = k; j > 0; --j) {
                recentDistances_[j] = recentDistances_[j - 1];
            }
            recentDistances_[0] = distance;
            ops.push_back({kMain, 0, kSymbolRecentDistance + k});
            uint32_t slot = kLengthSlotOf.slot[length - 2];
            ops.push_back({kRepLen, 0, slot});
            raw(length - 2 - kLzLengthSlots.base[slot], kLzLengthSlots.bits[slot]);
            ++stats_.repeats[k];
        } else {
            recentDistances_[3] = recentDistances_[2];
            recentDistances_[2] = recentDistances_[1];
            recentDistances_[1] = recentDistances_[0];
            recentDistances_[0] = distance;
            if (length == 2) {
                uint32_t v = distance - 1;
                uint32_t slot = 7;
                while (kLzShortBase[slot] > v) {
                    --slot;
                }
                ops.push_back({kMain, 0, kSymbolShortMatch + slot});
                raw(v - kLzShortBase[slot], kLzShortBits[slot]);
                ++stats_.shortMatches;
            } else {
                uint32_t coded = length - LengthBonus(distance) - 3;
                uint32_t slot = kLengthSlotOf.slot[coded];
                ops.push_back({kMain, 0, kSymbolMatch + slot});
                raw(coded - kLzLengthSlots.base[slot], kLzLengthSlots.bits[slot]);
                uint32_t v = distance - 1;
                uint32_t q = DistanceSlot(v);
                ops.push_back({kDist, 0, q});
                uint32_t bits = kLzDistanceSlots.bits[q];
                uint32_t extra = v - kLzDistanceSlots.base[q];
                if (bits != 0 && q <= 9) {
                    raw(extra, bits);
                } else if (bits != 0) {
                    if (bits > 4) {
                        raw(extra >> 4, bits - 4);
                    }
                    ops.push_back({kLowPending, 0, extra & 15});
                }
                ++stats_.matches;
                if (distance >= kLzBonusDistance1) {
                    ++stats_.farMatches;
                }
            }
        }
        lastDistance_ = distance;
        prevLength_ = length;
    }
    ops.push_back({kMain, 0, kSymbolBlockEnd});
    tokens_.clear();
    filterRecords_.clear();

    // Low 4 bits of far distances: the repeat code (16) stands for the previous value
    // and implies it for the next 15 such distances, so use it only where 16 in a row
    // share that value. The state restarts with every block header.
    std::vector<size_t> pending;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].table == kLowPending) {
            pending.push_back(i);
        }
    }
    uint32_t prevLow = 0;
    uint32_t repeatsLeft = 0;
    for (size_t j = 0; j < pending.size(); ++j) {
        Op& op = ops[pending[j]];
        if (repeatsLeft > 0) {
            --repeatsLeft;
            op.table = kSkip;
            continue;
        }
        bool run = j + 16 <= pending.size();
        for (size_t r = j; run && r < j + 16; ++r) {
            run = ops[pending[r]].value == prevLow;
        }
        if (run) {
            op = {kLow, 0, 16};
            repeatsLeft = 15;
            ++stats_.lowRepeatCodes;
        } else {
            prevLow = op.value;
            op.table = kLow;
        }
    }

    std::array<std::vector<uint32_t>, 4> frequencies;
    for (size_t i = 0; i < 4; ++i) {
        frequencies[i].assign(kTableSizes[i], 0);
    }
    for (const Op& op : ops) {
        if (op.table < 4) {
            ++frequencies[op.table][op.value];
        }
    }
    std::array<std::vector<uint8_t>, 4> lengths;
    std::array<std::vector<uint32_t>, 4> codes;
    for (size_t i = 0; i < 4; ++i) {
        lengths[i] = BuildCodeLengths(frequencies[i], kMaxCodeLength);
        codes[i] = CanonicalCodes(lengths[i]);
    }
    WriteTables(lengths);
    for (const Op& op : ops) {
        if (op.table < 4) {
            out_.WriteBits(codes[op.table][op.value], lengths[op.table][op.value]);
        } else if (op.table == kRaw) {
            out_.WriteBits(op.value, op.bits);
        }
    }
    if (endOfEntry) {
        out_.WriteBit(false);
        out_.WriteBit(true);  // a solid successor starts with a block header
    } else {
        out_.WriteBit(true);
        out_.AlignToByte();
    }
}

void LzEncoder::WriteTables(const std::array<std::vector<uint8_t>, 4>& lengths) {
    std::array<uint8_t, kLzTableLengths> all{};
    size_t at = 0;
    for (const auto& part : lengths) {
        std::copy(part.begin(), part.end(), all.begin() + ptrdiff_t(at));
        at += part.size();
    }
    const std::array<uint8_t, kLzTableLengths> zero{};
    struct Candidate {
        std::vector<LengthCode> symbols;
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> codes;
        uint64_t cost = 0;
    };
    auto plan = [&](const std::array<uint8_t, kLzTableLengths>& previous) {
        Candidate c;
        c.symbols = CodeLengthSymbols(all, previous);
        std::vector<uint32_t> frequencies(kCodeLengthSymbols, 0);
        for (const LengthCode& s : c.symbols) {
            ++frequencies[s.symbol];
        }
        c.lengths = BuildCodeLengths(frequencies, kMaxCodeLength);
        c.codes = CanonicalCodes(c.lengths);
        c.cost = CodeLengthLengthsCost(c.lengths);
        for (const LengthCode& s : c.symbols) {
            c.cost += c.lengths[s.symbol] + s.bits;
        }
        return c;
    };
    Candidate fresh = plan(zero);
    Candidate delta = plan(previousLengths_);
    bool useDelta = delta.cost < fresh.cost;
    const Candidate& chosen = useDelta ? delta : fresh;

    out_.AlignToByte();
    out_.WriteBit(false);  // LZ block
    out_.WriteBit(useDelta);
    WriteCodeLengthLengths(out_, chosen.lengths);
    for (const LengthCode& s : chosen.symbols) {
        out_.WriteBits(chosen.codes[s.symbol], chosen.lengths[s.symbol]);
        out_.WriteBits(s.extra, s.bits);
    }
    previousLengths_ = all;
    ++stats_.blocks;
    if (useDelta) {
        ++stats_.deltaBlocks;
    }
}

}  // namespace kez
