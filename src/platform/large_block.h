// Zeroed memory for a large working set that is read at random, such as the PPM
// model. Where the system offers it the block is backed by large pages: with small
// pages nearly every model access misses the address-translation cache, which costs
// more than the cache miss itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kez {

class LargeBlock {
public:
    LargeBlock() = default;
    ~LargeBlock() { Release(); }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    // Replaces the block with `bytes` (> 0) zeroed bytes; false (and no block) when
    // the memory cannot be had.
    bool Allocate(size_t bytes);
    void Release();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    // Records what Allocate obtained (or, with nulls, that nothing is held).
    void Hold(void* mapping, size_t mappingSize, uint8_t* data, size_t size) {
        mapping_ = mapping;
        mappingSize_ = mappingSize;
        data_ = data;
        size_ = size;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    // What the system handed out, which may be more than size_ and start before data_.
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
};

}  // namespace kez
