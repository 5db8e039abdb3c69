// The packed-stream harness of lz_fuzz.cpp with a PPM model that refuses every PPM block
// header: whatever the bytes, no input can select PPM, so no run spends its time setting
// up a PPM arena and all of it goes to LZ blocks, tables, filter records and flushing.
// A PPM block header ends the entry as a damaged one would.
#include "unpack/ppm_model.h"

namespace kez {

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() = default;
bool PpmModel::InitFromStream(ByteInput&, int32_t&) { return false; }
int PpmModel::DecodeLiterals(ByteInput&, std::span<uint8_t>, int, size_t& count) {
    count = 0;
    return -1;
}

}  // namespace kez

#include "fuzz/lz_fuzz.cpp"
