/*
 * Reads PPM block headers into the context model and range decoder, then decodes literals through
 * them; InitFromStream must run first, and each decode call reattaches the coder to its input.
 */
#include "unpack/ppm_model.h"

#include "runtime/error_state.h"

namespace kez {

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() = default;

bool PpmModel::InitFromStream(ByteInput& input, int32_t& escape) {
    const uint8_t flags = input.NextByte();
    const bool reset = (flags & 0x20) != 0;
    uint32_t mb = 0;
    if (reset) {
        mb = input.NextByte();
    } else if (core_.arena().arenaSize() == 0) {
        return false;
    }
    if (flags & 0x40) escape = input.NextByte();
    coder_.Init(input);
    if (reset) {
        int order = (flags & 0x1F) + 1;
        // Orders past 16 grow in steps of three: low bits 20 give order 21, then 16 + 5 * 3 = 31.
        if (order > 16) order = 16 + (order - 16) * 3;
        if (order == 1) {
            core_.StopArena();
            return false;
        }
        // The header byte holds the size in MiB less one, so 24 asks for 25.
        if (!core_.StartArena(mb + 1)) OutOfMemory();
        core_.StartModel(order);
    }
    return core_.HasModel();
}

// The decoding loop of the whole module: every PPM literal passes here.
int PpmModel::DecodeLiterals(ByteInput& input, std::span<uint8_t> out, int escape, size_t& count) {
    coder_.Attach(input);
    return core_.CodeSymbols(coder_, out.data(), out.size(), escape, count);
}

}  // namespace kez
