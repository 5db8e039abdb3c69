// PPM decoding speed against a yardstick. Takes the LZ benchmark's corpus (every
// header under /usr/include, at least 32 MiB), compresses it with the writer's
// encoder at order 6 in 16 MiB, and times our decoding; then packs the same corpus
// with 7zz's PPMd at the same order and memory and times `7zz t`.
// Times are CPU seconds (the machine is shared); 7zz's include its start-up and CRC.
// The two take turns; besides each one's best time, the ratio of every pair of
// neighbouring runs is taken and their median reported, since the machine's speed
// drifts over minutes and a pair shares its phase.
// Usage: ppm_bench [corpus-MiB] [runs]  (pairs of runs; default 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/bench_corpus.h"
#include "platform/crc32.h"
#include "support/ppm_stream.h"
#include "unpack/ppm_model.h"
#include "writer/ppm_encoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Decoded {
    bool ended = false;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint32_t restarts = 0;
};

// Decodes the entry the way `7zz t` tests an archive and the way the module unpacks
// one: into a small buffer that is reused (the module's is its window), with a CRC
// over everything that comes out. Writing the 32 MiB into one growing buffer instead
// would stream through the cache and evict the model, which neither of them does.
Decoded DecodeWithCrc(std::span<const uint8_t> packed, size_t limit, std::vector<uint8_t>& buffer) {
    Decoded result;
    kez::PpmModel model;
    kez::ppmtest::SpanInput input(packed);
    int32_t escape = 2;
    uint32_t crc = 0xFFFFFFFFu;
    if (!model.InitFromStream(input, escape)) return result;
    while (result.size < limit) {
        size_t count = 0;
        const int ch = model.DecodeLiterals(input, buffer, escape, count);
        crc = kez::Crc32Update(crc, buffer.data(), count);
        result.size += count;
        if (ch == 256) continue;
        if (ch < 0) return result;
        const int code = model.DecodeChar(input);
        if (code == 0) {
            if (!model.InitFromStream(input, escape)) return result;
            continue;
        }
        if (code == 2) {
            result.ended = true;
            break;
        }
        // The benchmark's stream carries no filters, matches or runs.
        if (code < 0 || (code >= 3 && code <= 5)) return result;
        const uint8_t literal = uint8_t(escape);
        crc = kez::Crc32Update(crc, &literal, 1);
        ++result.size;
    }
    result.crc = ~crc;
    result.restarts = model.core().restarts();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t corpusMb = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::vector<uint8_t> corpus = kez::bench::BuildCorpus(corpusMb << 20);
    std::printf("corpus: %.1f MiB of headers from /usr/include (the LZ benchmark's)\n", corpus.size() / 1048576.0);

    kez::PpmCompressOptions options;
    options.block.order = 6;
    options.block.memoryMb = 16;
    std::vector<uint8_t> packed;
    const auto e0 = Clock::now();
    if (!kez::PpmCompress(corpus, options, packed)) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const double encodeSeconds = Seconds(e0, Clock::now());
    std::printf("ours: packed %.2f MiB (%.2f%%), encoding %.2f s (%.1f MiB/s)\n", packed.size() / 1048576.0,
                100.0 * double(packed.size()) / double(corpus.size()), encodeSeconds,
                corpus.size() / 1048576.0 / encodeSeconds);

    const fs::path dir = fs::temp_directory_path() / ("ppm_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path raw = dir / "corpus.bin";
    const fs::path archive = dir / "corpus.7z";
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(corpus.data()), std::streamsize(corpus.size()));
    }
    const std::string pack =
        "7zz a -bd -bso0 -mmt=1 -m0=PPMd:o=6:mem=16m '" + archive.string() + "' '" + raw.string() + "'";
    if (std::system(pack.c_str()) != 0) {
        std::fprintf(stderr, "7zz a failed (is the 7zip package installed?)\n");
        fs::remove_all(dir);
        return 1;
    }
    std::printf("7z:   packed %.2f MiB (%.2f%%)\n", fs::file_size(archive) / 1048576.0,
                100.0 * double(fs::file_size(archive)) / double(corpus.size()));
    const std::string test = "7zz t -bd -bso0 -mmt=1 '" + archive.string() + "'";

    const uint32_t expectedCrc = kez::Crc32(corpus);
    std::vector<uint8_t> buffer(size_t(1) << 16);
    // The two take turns, so that a slow phase of the shared machine hits both.
    double best = 1e30;
    double bestWall = 1e30;
    double best7z = 1e30;
    double best7zWall = 1e30;
    uint32_t restarts = 0;
    std::vector<double> pairRatios;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        const double c0 = kez::bench::CpuSeconds(RUSAGE_SELF);
        const Decoded decoded = DecodeWithCrc(packed, corpus.size() + 1, buffer);
        const double s = kez::bench::CpuSeconds(RUSAGE_SELF) - c0;
        bestWall = std::min(bestWall, Seconds(t0, Clock::now()));
        if (!decoded.ended || decoded.size != corpus.size() || decoded.crc != expectedCrc) {
            std::fprintf(stderr, "decoding failed\n");
            fs::remove_all(dir);
            return 1;
        }
        restarts = decoded.restarts;
        best = std::min(best, s);

        const auto t1 = Clock::now();
        const double c1 = kez::bench::CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(test.c_str()) != 0) {
            std::fprintf(stderr, "7zz t failed\n");
            fs::remove_all(dir);
            return 1;
        }
        const double s7z = kez::bench::CpuSeconds(RUSAGE_CHILDREN) - c1;
        best7z = std::min(best7z, s7z);
        pairRatios.push_back(s7z / s);
        best7zWall = std::min(best7zWall, Seconds(t1, Clock::now()));
    }
    fs::remove_all(dir);
    const double ours = corpus.size() / 1048576.0 / best;
    const double theirs = corpus.size() / 1048576.0 / best7z;
    std::printf("ours: decoding best of %d: %.3f s CPU = %.1f MiB/s (wall %.3f s; model restarts: %u)\n", runs, best,
                ours, bestWall, restarts);
    std::printf("7z:   testing best of %d: %.3f s CPU = %.1f MiB/s (wall %.3f s)\n", runs, best7z, theirs, best7zWall);
    std::sort(pairRatios.begin(), pairRatios.end());
    const size_t mid = pairRatios.size() / 2;
    const double medianRatio =
        pairRatios.size() % 2 != 0 ? pairRatios[mid] : (pairRatios[mid - 1] + pairRatios[mid]) / 2;
    std::printf("ratio ours / 7z (speed, CPU time): %.2f x best against best, %.2f x median of %zu pairs (%.2f..%.2f)\n",
                ours / theirs, medianRatio, pairRatios.size(), pairRatios.front(), pairRatios.back());
    // For bench/run's table: what|ours|tool|theirs|ratio.
    std::printf("TABLE|PPM decoding in memory, MiB/s of output|%.1f|7zz t|%.1f|%.2f\n", ours, theirs, medianRatio);
    return 0;
}
