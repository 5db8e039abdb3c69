#include "unpack/ppm_model.h"

namespace kez {

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() = default;

bool PpmModel::InitFromStream(ByteInput&, int32_t&) { return false; }

int PpmModel::DecodeChar(ByteInput&) { return -1; }

}  // namespace kez
