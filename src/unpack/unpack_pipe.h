// The data pipe between the decompressor and the entry being extracted: packed bytes
// come in through ReadPacked (already decrypted, spanning volumes), unpacked bytes go
// out through WriteUnpacked (checksummed and written to the output file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

class UnpackPipe {
public:
    virtual ~UnpackPipe() = default;
    // Fills up to buffer.size() bytes of the entry's packed data.
    // Result: >0 bytes read, 0 at the end of the entry's packed data, -1 on a read error.
    virtual int ReadPacked(std::span<uint8_t> buffer) = 0;
    // Takes unpacked output; any count including 0. The data is only valid during the call.
    virtual void WriteUnpacked(std::span<const uint8_t> data) = 0;
};

}  // namespace kez
