// Throughput of AES-128 CBC decryption and the time of one password derivation, each
// beside the machine's OpenSSL as a yardstick:
//   openssl speed -evp aes-128-cbc -decrypt -bytes 16384 -seconds 1
//   openssl speed -evp sha1 -bytes 16384 -seconds 1
// The derivation is compared with the time OpenSSL's SHA-1 needs for the same number of
// bytes at its measured throughput. `openssl speed` divides by the CPU time it used, so
// our figures are taken with the thread's CPU-time clock too: on a loaded machine
// wall-clock times would include the time other processes ran. Run with `nice`; each
// figure is the best of several rounds.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes_decryptor.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"

namespace {

double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Bytes per second of our CBC decryption over a 16 KiB buffer, best of `rounds` runs of
// about 0.3 s of CPU time each.
double AesThroughput(bool portable, int rounds) {
    kez::AesDecryptor::ForcePortable(portable);
    std::vector<uint8_t> buffer(16384);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = uint8_t(i * 131 + 7);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {};
    kez::AesDecryptor aes;
    aes.Init(key, iv);
    double best = 0;
    for (int r = 0; r < rounds; r++) {
        size_t bytes = 0;
        const double start = CpuNow();
        double elapsed = 0;
        do {
            for (int i = 0; i < 64; i++) bytes += aes.DecryptCbc(std::span<uint8_t>(buffer));
            elapsed = CpuNow() - start;
        } while (elapsed < 0.3);
        best = std::max(best, double(bytes) / elapsed);
    }
    kez::AesDecryptor::ForcePortable(false);
    return best;
}

// Seconds of one full derivation (cache wiped before each), best of `rounds`.
double DerivationSeconds(const char* password, bool handsOff, bool portable, int rounds) {
    kez::Sha1ForcePortable(portable);
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        kez::WipeKeyCache();
        kez::AesDecryptor aes;
        const double start = CpuNow();
        kez::SetKey(aes, password, salt, handsOff, false);
        best = std::min(best, CpuNow() - start);
    }
    kez::WipeKeyCache();
    kez::Sha1ForcePortable(false);
    return best;
}

// The bytes one derivation hashes: 0x40000 iterations of P and three counter bytes.
double DerivationBytes(const char* password) { return 262144.0 * (2.0 * std::strlen(password) + 8 + 3); }

// Runs `openssl speed` and returns its figure for 16384-byte blocks in bytes per second,
// best of `rounds`; 0 when OpenSSL is not available or its output is not understood.
double OpenSslSpeed(const char* args, const char* label, int rounds) {
    double best = 0;
    for (int r = 0; r < rounds; r++) {
        const std::string command = std::string("openssl speed ") + args + " -bytes 16384 -seconds 1 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return 0;
        char line[512];
        double value = 0;
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            if (std::strncmp(line, label, std::strlen(label)) == 0) {
                // "<label>   12345.67k": thousands of bytes per second.
                value = std::strtod(line + std::strlen(label), nullptr) * 1000.0;
            }
        }
        pclose(pipe);
        best = std::max(best, value);
    }
    return best;
}

std::string Format(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

}  // namespace

int main() {
    const double ours = AesThroughput(false, 5);
    const double tables = AesThroughput(true, 3);
    const double openSslAes = OpenSslSpeed("-evp aes-128-cbc -decrypt", "AES-128-CBC", 3);
    std::printf("AES-128-CBC decrypt, 16 KiB buffers (%s path):\n", kez::AesDecryptor::UsesAesExtensions() ? "AES instruction" : "table");
    std::printf("  ours          %9.1f MB/s\n", ours / 1e6);
    std::printf("  ours, tables  %9.1f MB/s\n", tables / 1e6);
    if (openSslAes > 0) {
        std::printf("  openssl       %9.1f MB/s   ratio ours/openssl %.2f (target >= 0.70)\n", openSslAes / 1e6,
                    ours / openSslAes);
        std::printf("TABLE|AES-128-CBC decryption, MB/s|%.0f|openssl|%.0f|%.2f\n", ours / 1e6, openSslAes / 1e6,
                    ours / openSslAes);
    } else {
        std::printf("  openssl       not available\n");
    }

    const double openSslSha = OpenSslSpeed("-evp sha1", "sha1", 3);
    std::printf("Key derivation (0x40000 SHA-1 iterations, 8-byte salt; %s transform):\n",
                kez::Sha1UsesShaExtensions() ? "SHA instruction" : "portable");
    struct Case {
        const char* password;
        bool handsOff;
        bool portable;
    };
    const Case cases[] = {
        {"password123", true, false},
        {"password123", false, false},
        {"a rather long passphrase, 40 characters", false, false},
        {"a rather long passphrase, 40 characters", true, false},
        {"password123", true, true},
    };
    std::string tableRows;
    for (const Case& c : cases) {
        const double seconds = DerivationSeconds(c.password, c.handsOff, c.portable, 5);
        const double bytes = DerivationBytes(c.password);
        std::printf("  %-42s %-9s %-8s %7.2f ms  (%.1f MB hashed, %.0f MB/s)", c.password,
                    c.handsOff ? "hands-off" : "in-place", c.portable ? "portable" : "auto", seconds * 1e3, bytes / 1e6,
                    bytes / seconds / 1e6);
        if (openSslSha > 0) {
            const double reference = bytes / openSslSha;
            std::printf("  openssl sha1 same bytes %.2f ms, ratio %.2f (target <= 1.2)", reference * 1e3,
                        seconds / reference);
            if (!c.portable) {
                tableRows += "TABLE|key derivation, " + std::string(c.handsOff ? "hands-off" : "in-place") + ", " +
                             std::to_string(std::strlen(c.password)) + " characters, ms|" + Format(seconds * 1e3) +
                             "|openssl sha1, same bytes|" + Format(reference * 1e3) + "|" +
                             Format(reference / seconds) + "\n";
            }
        }
        std::printf("\n");
    }
    if (openSslSha > 0) std::printf("  openssl sha1 throughput %.1f MB/s\n", openSslSha / 1e6);
    // For bench/run's table: what|ours|tool|theirs|ratio (as speed).
    std::fputs(tableRows.c_str(), stdout);
    return 0;
}
