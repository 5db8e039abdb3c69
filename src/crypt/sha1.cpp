#include "crypt/sha1.h"

#include <cstring>

#include "crypt/sha1_transform.h"

namespace kez {

namespace {

constexpr uint32_t kInitH[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

}  // namespace

void Sha1Init(Sha1State& state) {
    std::memcpy(state.h, kInitH, sizeof(kInitH));
    state.bitCount = 0;
}

// One routine for both modes: `inPlace` decides whether whole blocks of `data` are
// transformed where they lie (and overwritten) or through a private copy.
static void UpdateBytes(Sha1State& state, uint8_t* mutableData, const uint8_t* data, size_t length,
                        bool handsOff) {
    size_t fill = static_cast<size_t>((state.bitCount >> 3) & 63);
    state.bitCount += static_cast<uint64_t>(length) << 3;
    const Sha1BlockFn transform = Sha1Transform();
    if (fill + length >= 64) {
        const size_t head = 64 - fill;
        std::memcpy(state.buffer + fill, data, head);
        // The buffer is ours, so it may be overwritten in either mode.
        transform(state.h, state.buffer, 1, true);
        size_t pos = head;
        const size_t blocks = (length - pos) / 64;
        if (blocks != 0) {
            if (handsOff) {
                transform(state.h, const_cast<uint8_t*>(data + pos), blocks, false);
            } else {
                transform(state.h, mutableData + pos, blocks, true);
            }
            pos += blocks * 64;
        }
        fill = 0;
        data += pos;
        length -= pos;
    }
    if (length != 0) std::memcpy(state.buffer + fill, data, length);
}

void Sha1Update(Sha1State& state, std::span<uint8_t> data, bool handsOff) {
    UpdateBytes(state, data.data(), data.data(), data.size(), handsOff);
}

void Sha1Update(Sha1State& state, std::span<const uint8_t> data) {
    UpdateBytes(state, nullptr, data.data(), data.size(), true);
}

void Sha1Final(Sha1State& state, uint32_t (&digest)[5], bool handsOff) {
    // The padding is built in one piece and fed as a single update; it only ever passes
    // through the internal buffer, so the mode cannot change the result.
    const uint64_t bits = state.bitCount;
    const size_t fill = static_cast<size_t>((bits >> 3) & 63);
    const size_t zeros = (fill < 56 ? 55 - fill : 119 - fill);
    uint8_t pad[72] = {0x80};
    for (int i = 0; i < 8; i++) pad[1 + zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    UpdateBytes(state, pad, pad, 1 + zeros + 8, handsOff);
    std::memcpy(digest, state.h, sizeof(state.h));
    SecureWipeSha1(state);
}

}  // namespace kez
