// What the decoding benchmarks share: the corpus they decode (so that their figures
// are comparable) and CPU-time measurement (the machine is shared, so wall-clock time
// says little).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <sys/resource.h>

namespace kez::bench {

// CPU seconds (user + system) of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every header (*.h) under /usr/include in path order, repeated until the corpus holds
// at least `minimum` bytes. Ends the program when there are none.
inline std::vector<uint8_t> BuildCorpus(size_t minimum) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        if (it->is_regular_file(ec) && it->path().extension() == ".h") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> corpus;
    for (const fs::path& p : files) {
        std::ifstream in(p, std::ios::binary);
        corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no headers found under /usr/include\n");
        std::exit(1);
    }
    const size_t once = corpus.size();
    while (corpus.size() < minimum) {
        corpus.insert(corpus.end(), corpus.begin(), corpus.begin() + ptrdiff_t(once));
    }
    return corpus;
}

}  // namespace kez::bench
