// Large blocks on POSIX: an anonymous mapping (zero-filled on first touch), aligned
// to the 2 MiB large-page size and marked for transparent large pages where the
// system has them. Without them the mapping is simply used with small pages.
//
// Under AddressSanitizer the block comes from calloc instead, so that a byte read or
// written just past it is reported rather than landing in the mapping's slack.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/large_block.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_CHECKED_HEAP 1
#endif
#endif

namespace kez {

#ifdef KEZ_CHECKED_HEAP

bool LargeBlock::Allocate(size_t bytes) {
    Release();
    if (bytes == 0) return false;
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) return false;
    Hold(memory, bytes, static_cast<uint8_t*>(memory), bytes);
    return true;
}

#else

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

}  // namespace

bool LargeBlock::Allocate(size_t bytes) {
    Release();
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kLargePage) return false;
    const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    const size_t total = rounded + kLargePage;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
#ifdef MADV_HUGEPAGE
    // Advice only: a system without large pages keeps small ones.
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
#endif
    Hold(mapping, total, reinterpret_cast<uint8_t*>(aligned), bytes);
    return true;
}

#endif

void LargeBlock::Release() {
#ifdef KEZ_CHECKED_HEAP
    std::free(mapping_);
#else
    if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
#endif
    Hold(nullptr, 0, nullptr, 0);
}

}  // namespace kez
