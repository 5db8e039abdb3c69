#include "writer/pack_codec.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/compiler.h"
#include "unpack/filter_machine.h"
#include "unpack/lz_format.h"
#include "writer/filter_writer.h"

namespace kez {

namespace {

// The x86 filters translate blocks below the filter machine's global area; the filters
// that write their output behind the input need twice the room and stop below half.
constexpr uint32_t kX86BlockLimit = kFilterGlobalAddress - 0x10;
constexpr uint32_t kCopyingBlockLimit = kFilterGlobalAddress / 2 - 1;
// The LZ window: how much earlier data an LZ block can refer to.
constexpr size_t kLzWindow = kLzWindowSize;

bool ParseNumber(std::string_view text, uint32_t low, uint32_t high, uint32_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        if (Lower(text[text.size() - tail.size() + i]) != Lower(tail[i])) return false;
    }
    return true;
}

}  // namespace

bool ParsePackFilter(std::string_view text, PackFilter& filter, std::string& error) {
    PackFilter parsed;
    const size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const bool hasParams = colon != std::string_view::npos;
    if (kind == "none" && !hasParams) {
        parsed.kind = StandardFilter::kNone;
    } else if (kind == "e8" && !hasParams) {
        parsed.kind = StandardFilter::kE8;
    } else if (kind == "e8e9" && !hasParams) {
        parsed.kind = StandardFilter::kE8E9;
    } else if (kind == "delta" || kind == "audio") {
        parsed.kind = kind == "delta" ? StandardFilter::kDelta : StandardFilter::kAudio;
        if (!ParseNumber(rest, 1, 32, parsed.channels)) {
            error = "filter \"" + std::string(text) + "\": " + std::string(kind) +
                    ":N needs a channel count N of 1..32";
            return false;
        }
    } else if (kind == "rgb") {
        parsed.kind = StandardFilter::kRgb;
        const size_t second = rest.find(':');
        if (second == std::string_view::npos || !ParseNumber(rest.substr(0, second), 3, 32768, parsed.width) ||
            !ParseNumber(rest.substr(second + 1), 0, 2, parsed.redPos)) {
            error = "filter \"" + std::string(text) +
                    "\": rgb:WIDTH:POS needs the bytes per row (3..32768) and the red byte's position (0..2)";
            return false;
        }
    } else {
        error = "unknown filter \"" + std::string(text) +
                "\" (none, e8, e8e9, delta:N, rgb:WIDTH:POS or audio:N)";
        return false;
    }
    filter = parsed;
    return true;
}

uint32_t PackFilterBlockLimit(const PackFilter& filter) {
    switch (filter.kind) {
        case StandardFilter::kE8:
        case StandardFilter::kE8E9:
            return kX86BlockLimit;
        case StandardFilter::kDelta:
        case StandardFilter::kAudio: {
            const uint32_t frame = std::max<uint32_t>(filter.channels, 1);
            return kCopyingBlockLimit / frame * frame;
        }
        case StandardFilter::kRgb: {
            // Whole rows keep the row above inside the block; a multiple of 3 keeps the
            // red position the same in every block.
            uint32_t limit = kCopyingBlockLimit;
            if (filter.width >= 3 && filter.width <= limit) limit = limit / filter.width * filter.width;
            return limit - limit % 3;
        }
        default:
            return UINT32_MAX;
    }
}

PackCodec::PackCodec(const PackCodecSettings& settings) : settings_(settings) {}

bool PackCodec::ValidSettings(const PackCodecSettings& settings) {
    const int order = settings.ppmOrder;
    const bool orderOk = (order >= 2 && order <= 16) || (order > 16 && order <= 64 && (order - 16) % 3 == 0);
    return orderOk && settings.ppmMemoryMb >= 1 && settings.ppmMemoryMb <= 255;
}

void PackCodec::QueueRecord(const PackFilter& filter, uint32_t blockLength, std::vector<uint8_t>& first,
                            std::vector<uint8_t>& body) {
    auto it = std::find(definitions_.begin(), definitions_.end(), filter.kind);
    const bool isNew = it == definitions_.end();
    const uint32_t number = uint32_t(it - definitions_.begin()) + 1;
    if (isNew) definitions_.push_back(filter.kind);
    const uint32_t r0 = filter.kind == StandardFilter::kRgb ? filter.width + 3 : filter.channels;
    const FilterRecord record =
        BuildFilterRecord(StandardFilterInput(filter.kind, number, isNew, 0, blockLength, r0, filter.redPos));
    first.assign(1, record.first);
    body = record.body;
    stats_.filterRecords++;
}

bool PackCodec::PpmChunk(std::span<const uint8_t> data, const std::vector<uint8_t>* record) {
    PpmEncoder& ppm = *ppm_;
    if (record != nullptr) {
        // Escape code 3: a filter record, its bytes sent as plain model symbols.
        if (!ppm.EncodeSymbol(uint8_t(ppm.escape())) || !ppm.EncodeSymbol(3)) return false;
        for (uint8_t b : *record) {
            if (!ppm.EncodeSymbol(b)) return false;
        }
    }
    // Long repeats inside the chunk become copies and runs; the model codes the rest.
    constexpr int kHashBits = 16;
    constexpr size_t kPrefetchAhead = 32;
    // The table is not cleared for every chunk (a tree of small files has one chunk per
    // file): it holds chunkBase_ + position, and what lies below this chunk's base is
    // from an earlier chunk and ignored.
    const size_t size = data.size();
    if (hashHeads_.empty() || chunkBase_ + uint64_t(size) >= (uint64_t(1) << 31)) {
        hashHeads_.assign(size_t(1) << kHashBits, 0);
        chunkBase_ = 1;
    }
    const uint32_t base = chunkBase_;
    chunkBase_ += uint32_t(size);
    auto hash = [&](size_t pos) {
        uint32_t v;
        std::memcpy(&v, data.data() + pos, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    auto common = [&](size_t a, size_t b, uint32_t limit) {
        uint32_t n = 0;
        while (n < limit && data[a + n] == data[b + n]) ++n;
        return n;
    };
    // The finder decides from the data alone, so the bytes between two repeats are
    // coded as one run of literals when the next repeat (or the end) is reached.
    size_t pos = 0;
    size_t literals = 0;  // the first byte not yet coded
    auto codeLiterals = [&] { return ppm.EncodeLiterals(data.subspan(literals, pos - literals)); };
    while (pos < size) {
        if (pos > 0) {
            const uint32_t limit = uint32_t(std::min<size_t>(size - pos, PpmEncoder::kMaxMatch));
            const uint32_t run = common(pos, pos - 1, std::min<uint32_t>(limit, PpmEncoder::kMaxRun));
            if (run >= 16) {
                if (!codeLiterals() || !ppm.EncodeRun(run)) return false;
                pos += run;
                literals = pos;
                continue;
            }
            if (pos + 4 <= size) {
                // The table is far bigger than the first-level cache and the model
                // evicts it between runs of literals: the slot 32 bytes ahead starts
                // loading now (half the finder's time was that load).
                if (pos + kPrefetchAhead + 4 <= size) KEZ_PREFETCH(&hashHeads_[hash(pos + kPrefetchAhead)]);
                const uint32_t h = hash(pos);
                const uint32_t stored = hashHeads_[h];
                hashHeads_[h] = base + uint32_t(pos);
                const size_t candidate = stored - base;  // huge when from an earlier chunk
                // A copy pays from 64 bytes on: a candidate whose 64th byte differs is
                // passed over without comparing the others.
                if (stored >= base && pos - candidate >= 2 && pos - candidate <= PpmEncoder::kMaxDistance &&
                    limit >= 64 && data[candidate + 63] == data[pos + 63]) {
                    const uint32_t length = common(pos, candidate, limit);
                    if (length >= 64) {
                        if (!codeLiterals() || !ppm.EncodeMatch(uint32_t(pos - candidate), length)) return false;
                        pos += length;
                        literals = pos;
                        continue;
                    }
                }
            }
        }
        ++pos;
    }
    return codeLiterals();
}

void PackCodec::StartEntry(bool solid) {
    if (!solid) {
        // The decoder forgets its filter definitions and its escape character here; a
        // fresh PPM model keeps the entry independent of the ones before it.
        definitions_.clear();
        ppmModelReady_ = false;
        if (ppm_) ppm_->ResetEscape();
    }
    lz_.BeginEntry(solid);
    if (!solid) ppmTail_.clear();
    entryPos_ = 0;
    lzOpen_ = false;
    ppmOpen_ = false;
}

bool PackCodec::StartSegment(bool ppm, std::vector<uint8_t>& packed) {
    if (ppm) {
        if (lzOpen_) {
            lz_.EndBlock();
            lz_.Output().TakeWholeBytes(packed);
            lzOpen_ = false;
        }
        if (!ppm_) ppm_ = std::make_unique<PpmEncoder>();
        PpmBlockOptions options;
        options.order = settings_.ppmOrder;
        options.memoryMb = settings_.ppmMemoryMb;
        options.reset = !ppmModelReady_;
        ppmOut_.clear();
        if (!ppm_->StartBlock(options, ppmOut_)) return false;
        if (options.reset) stats_.ppmResets++;
        restartsBefore_ = ppm_->core().restarts();
        ppmModelReady_ = true;
        ppmOpen_ = true;
        stats_.ppmSegments++;
    } else {
        lzOpen_ = true;
        stats_.lzSegments++;
    }
    return true;
}

bool PackCodec::EndSegment(bool last, std::vector<uint8_t>& packed) {
    if (ppmOpen_) {
        if (!(last ? ppm_->EndEntry() : ppm_->EndBlock())) return false;
        const uint32_t restarts = ppm_->core().restarts();
        if (restarts > restartsBefore_) stats_.ppmRestarts += restarts - restartsBefore_;
        packed.insert(packed.end(), ppmOut_.begin(), ppmOut_.end());
        ppmOut_.clear();
        ppmOpen_ = false;
    } else if (last) {
        std::vector<uint8_t> bytes = lz_.FinishEntry();
        packed.insert(packed.end(), bytes.begin(), bytes.end());
    }
    return true;
}

bool PackCodec::CodeBlocks(std::span<const uint8_t> data, const PackFilter& filter, std::vector<uint8_t>& packed) {
    const uint32_t blockLimit = PackFilterBlockLimit(filter);
    size_t done = 0;
    while (done < data.size()) {
        const size_t n = std::min<size_t>(data.size() - done, blockLimit);
        const std::span<const uint8_t> source = data.subspan(done, n);
        std::span<const uint8_t> coded = source;
        bool filtered = false;
        switch (filter.kind) {
            case StandardFilter::kE8:
            case StandardFilter::kE8E9:
                // Offsets past 2^31 can leave a target without a form that decodes back;
                // such a block goes unfiltered (and so does every block beyond it).
                if (entryPos_ + n < (uint64_t(1) << 31)) {
                    chunk_.assign(source.begin(), source.end());
                    filtered = ForwardX86(chunk_, uint32_t(entryPos_), filter.kind == StandardFilter::kE8E9);
                }
                break;
            case StandardFilter::kDelta:
                chunk_ = ForwardDelta(source, filter.channels);
                filtered = true;
                break;
            case StandardFilter::kRgb:
                chunk_ = ForwardRgb(source, filter.width + 3, filter.redPos);
                filtered = true;
                break;
            case StandardFilter::kAudio:
                chunk_ = ForwardAudio(source, filter.channels);
                filtered = true;
                break;
            default:
                break;
        }
        // A block of 4 bytes or fewer holds no translatable call; skip its record.
        if (filtered && (filter.kind == StandardFilter::kE8 || filter.kind == StandardFilter::kE8E9) && n <= 4) {
            filtered = false;
        }
        std::vector<uint8_t> first, body;
        if (filtered) {
            coded = chunk_;
            QueueRecord(filter, uint32_t(n), first, body);
        }
        if (ppmOpen_) {
            const std::vector<uint8_t>* record = nullptr;
            std::vector<uint8_t> recordBytes;
            if (filtered) {
                FilterRecord r;
                r.first = first[0];
                r.body = body;
                recordBytes = FilterRecordStreamBytes(r);
                record = &recordBytes;
            }
            if (!PpmChunk(coded, record)) return false;
            // An LZ block later in the stream may refer to this data: keep the last
            // window of it for the LZ encoder, which hashes it only if one comes.
            ppmTail_.insert(ppmTail_.end(), coded.begin(), coded.end());
            if (ppmTail_.size() > 2 * size_t(kLzWindow)) {
                ppmTail_.erase(ppmTail_.begin(), ppmTail_.end() - ptrdiff_t(kLzWindow));
            }
            // The range coder never changes a byte once it is out: pass them on.
            packed.insert(packed.end(), ppmOut_.begin(), ppmOut_.end());
            ppmOut_.clear();
        } else {
            if (!ppmTail_.empty()) {
                lz_.AddDecodedData(ppmTail_);
                ppmTail_.clear();
            }
            if (filtered) lz_.AddFilter(first[0], body);
            lz_.AddData(coded);
            lz_.Output().TakeWholeBytes(packed);
        }
        entryPos_ += n;
        done += n;
    }
    return true;
}

bool PackCodec::EncodeEntry(std::span<const uint8_t> data, bool solid, std::span<const PackSegment> layout,
                            const PackFilter& filter, std::vector<uint8_t>& packed) {
    packed.clear();
    StartEntry(solid);

    // Consecutive segments of one kind merge; an empty entry is one LZ block.
    std::vector<PackSegment> segments;
    uint64_t covered = 0;
    for (const PackSegment& s : layout) {
        if (covered >= data.size()) break;
        const uint64_t length = s.length == 0 ? data.size() - covered : std::min<uint64_t>(s.length, data.size() - covered);
        if (!segments.empty() && segments.back().ppm == s.ppm) {
            segments.back().length += length;
        } else {
            segments.push_back({length, s.ppm});
        }
        covered += length;
    }
    if (covered < data.size()) {
        if (!segments.empty() && !segments.back().ppm) {
            segments.back().length += data.size() - covered;
        } else {
            segments.push_back({data.size() - covered, false});
        }
    }
    if (segments.empty()) segments.push_back({0, false});

    uint64_t offset = 0;
    for (size_t si = 0; si < segments.size(); ++si) {
        const PackSegment& segment = segments[si];
        if (!StartSegment(segment.ppm, packed)) return false;
        if (!CodeBlocks(data.subspan(size_t(offset), size_t(segment.length)), filter, packed)) return false;
        offset += segment.length;
        if (!EndSegment(si + 1 == segments.size(), packed)) return false;
    }
    return true;
}

bool PackCodec::BeginStream(bool solid, bool ppm, const PackFilter& filter, std::vector<uint8_t>& packed) {
    StartEntry(solid);
    streamFilter_ = filter;
    return StartSegment(ppm, packed);
}

bool PackCodec::StreamData(std::span<const uint8_t> data, std::vector<uint8_t>& packed) {
    return CodeBlocks(data, streamFilter_, packed);
}

bool PackCodec::EndStream(std::vector<uint8_t>& packed) { return EndSegment(true, packed); }

bool PpmWinsOnSample(std::span<const uint8_t> data, const PackCodecSettings& settings, size_t sampleBytes) {
    const std::span<const uint8_t> sample = data.first(std::min(data.size(), sampleBytes));
    if (sample.size() < 64) return false;
    LzEncoder lz;
    const size_t lzSize = lz.Encode(sample).size();
    PpmCompressOptions options;
    options.block.order = settings.ppmOrder;
    options.block.memoryMb = settings.ppmMemoryMb;
    options.findMatches = true;
    std::vector<uint8_t> ppm;
    if (!PpmCompress(sample, options, ppm)) return false;
    return ppm.size() < lzSize;
}

bool LooksExecutable(std::span<const uint8_t> data, std::string_view name) {
    if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') return true;
    if (data.size() >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') return true;
    return EndsWithNoCase(name, ".exe") || EndsWithNoCase(name, ".dll");
}

bool PackMaskMatches(std::string_view mask, std::string_view name) {
    // Iterative matcher with one back-tracking point: linear in practice, never exponential.
    size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace kez
