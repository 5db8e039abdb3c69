// LZ decoding speed against the usual gzip decoders. Builds a corpus of at least 32 MiB
// from the headers under /usr/include (repeated when there are too few), compresses it
// with the writer's LZ encoder (not timed), and times our decoding including the CRC-32
// of the output, as the data pipe computes it; then writes the same corpus out, packs it
// with gzip -6 and times `gzip -d`, `libdeflate-gunzip` and `igzip -d` (each checks a
// CRC-32 too) writing to /dev/null. Times are CPU seconds (the machine is shared); the
// tools' include their start-up. Ours and each tool take turns; besides the best times
// the median of the ratios of neighbouring runs is printed, which holds up better when
// the machine's speed drifts. A tool that is not installed is left out.
// Usage: lz_bench [corpus-MiB] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_corpus.h"
#include "platform/crc32.h"
#include "unpack/decompressor.h"
#include "unpack/unpack_pipe.h"
#include "writer/lz_encoder.h"

namespace {

namespace fs = std::filesystem;

class BenchPipe : public kez::UnpackPipe {
public:
    explicit BenchPipe(const std::vector<uint8_t>& packed) : packed_(packed) {}
    int ReadPacked(std::span<uint8_t> buffer) override {
        size_t n = std::min(buffer.size(), packed_.size() - pos_);
        std::memcpy(buffer.data(), packed_.data() + pos_, n);
        pos_ += n;
        return int(n);
    }
    void WriteUnpacked(std::span<const uint8_t> data) override {
        crc = kez::Crc32Update(crc, data);
        written += data.size();
    }
    uint32_t crc = 0xFFFFFFFF;
    uint64_t written = 0;

private:
    const std::vector<uint8_t>& packed_;
    size_t pos_ = 0;
};

int RunQuiet(const std::vector<std::string>& args, const char* outPath) {
    std::fflush(stdout);  // the child must not write our buffered lines again
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(outPath, "wb", stdout);
        if (out == nullptr) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

bool Installed(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<uint8_t> corpus = kez::bench::BuildCorpus(mib << 20);
    const double mb = double(corpus.size()) / 1e6;
    const uint32_t corpusCrc = kez::Crc32(corpus);
    std::printf("corpus: %.1f MB of headers from /usr/include\n", mb);

    kez::LzEncoder encoder;
    std::vector<uint8_t> packed = encoder.Encode(corpus);
    std::printf("ours:   packed to %.1f MB (%.1f%%)\n", double(packed.size()) / 1e6,
                100.0 * double(packed.size()) / double(corpus.size()));

    const std::string dir = fs::temp_directory_path() / ("lz_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string plain = dir + "/corpus", gz = dir + "/corpus.gz";
    {
        std::ofstream out(plain, std::ios::binary);
        out.write(reinterpret_cast<const char*>(corpus.data()), std::streamsize(corpus.size()));
    }
    if (RunQuiet({"gzip", "-6", "-c", plain}, gz.c_str()) != 0) {
        std::fprintf(stderr, "gzip -6 failed\n");
        fs::remove_all(dir);
        return 1;
    }
    fs::remove(plain);
    std::printf("gzip:   packed to %.1f MB (%.1f%%)\n", double(fs::file_size(gz)) / 1e6,
                100.0 * double(fs::file_size(gz)) / double(corpus.size()));

    struct Tool {
        std::string name;
        std::vector<std::string> args;
        double best = 1e30;
        std::vector<double> ratios;  // our speed / theirs, per neighbouring pair
    };
    std::vector<Tool> tools;
    for (Tool t : {Tool{"gzip -d", {"gzip", "-d", "-c", gz}}, Tool{"libdeflate-gunzip", {"libdeflate-gunzip", "-c", gz}},
                   Tool{"igzip -d", {"igzip", "-d", "-c", gz}}}) {
        if (Installed(t.args[0])) {
            tools.push_back(t);
        } else {
            std::printf("%s: not installed, left out\n", t.args[0].c_str());
        }
    }

    auto decodeOurs = [&]() -> double {
        BenchPipe pipe(packed);
        kez::Decompressor decoder(pipe);
        decoder.AttachWindow();
        decoder.expectedSize = int64_t(corpus.size());
        double t0 = kez::bench::CpuSeconds(RUSAGE_SELF);
        decoder.Decode(29, false);
        double t = kez::bench::CpuSeconds(RUSAGE_SELF) - t0;
        if (pipe.written != corpus.size() || ~pipe.crc != corpusCrc) {
            std::fprintf(stderr, "decoded output differs from the corpus\n");
            std::exit(1);
        }
        return t;
    };

    double oursBest = 1e30;
    for (int r = 0; r < runs; ++r) {
        for (Tool& tool : tools) {
            const double ours = decodeOurs();
            oursBest = std::min(oursBest, ours);
            double t0 = kez::bench::CpuSeconds(RUSAGE_CHILDREN);
            if (RunQuiet(tool.args, "/dev/null") != 0) {
                std::fprintf(stderr, "%s failed\n", tool.name.c_str());
                fs::remove_all(dir);
                return 1;
            }
            const double theirs = kez::bench::CpuSeconds(RUSAGE_CHILDREN) - t0;
            tool.best = std::min(tool.best, theirs);
            tool.ratios.push_back(theirs / ours);
        }
    }
    if (tools.empty()) {
        oursBest = decodeOurs();
    }
    fs::remove_all(dir);

    std::printf("decode: ours %.0f MB/s (best %.3f s CPU)\n", mb / oursBest, oursBest);
    for (const Tool& tool : tools) {
        std::printf("decode: %-17s %.0f MB/s (best %.3f s CPU), ours / theirs %.2f x best, %.2f x median of %zu pairs\n",
                    tool.name.c_str(), mb / tool.best, tool.best, tool.best / oursBest, Median(tool.ratios),
                    tool.ratios.size());
    }
    // One line per comparison for bench/run's table: what|ours|tool|theirs|ratio.
    for (const Tool& tool : tools) {
        std::printf("TABLE|LZ decoding in memory, MB/s of output|%.0f|%s|%.0f|%.2f\n", mb / oursBest,
                    tool.name.c_str(), mb / tool.best, Median(tool.ratios));
    }
    return 0;
}
