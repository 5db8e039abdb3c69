// Large blocks on Windows: committed pages from VirtualAlloc, which are zeroed. Large
// pages there need a privilege ordinary users lack, so small pages are used.
#include <windows.h>

#include "platform/large_block.h"

namespace kez {

bool LargeBlock::Allocate(size_t bytes) {
    Release();
    if (bytes == 0) return false;
    void* mapping = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping == nullptr) return false;
    Hold(mapping, bytes, static_cast<uint8_t*>(mapping), bytes);
    return true;
}

void LargeBlock::Release() {
    if (mapping_ != nullptr) VirtualFree(mapping_, 0, MEM_RELEASE);
    Hold(nullptr, 0, nullptr, 0);
}

}  // namespace kez
