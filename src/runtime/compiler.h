// Compiler hints for the hot loops (bit reading, Huffman and PPM decoding, match copy,
// ciphers), defined once with the reason for each, so the loops say what they want and
// not how a compiler spells it.
#pragma once

// Inlines a small step into its loop even at -Os or when the compiler's size heuristics
// would not: the decoders' per-symbol steps lose their register allocation across a call.
#if defined(__GNUC__) || defined(__clang__)
#define KEZ_FORCE_INLINE inline __attribute__((always_inline))
#define KEZ_NO_INLINE __attribute__((noinline))
#else
#define KEZ_FORCE_INLINE inline
#define KEZ_NO_INLINE
#endif

// Starts loading a cache line that the decoder will read a few steps later (the next PPM
// context, a successor). A hint: it never faults, so the address need not be valid.
#if defined(__GNUC__) || defined(__clang__)
#define KEZ_PREFETCH(address) __builtin_prefetch(address)
#else
#define KEZ_PREFETCH(address) ((void)(address))
#endif

// Marks the side of a branch that valid streams take almost always (damage checks are
// the unlikely side), so the common path is laid out straight.
#if defined(__GNUC__) || defined(__clang__)
#define KEZ_LIKELY(x) __builtin_expect(!!(x), 1)
#define KEZ_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define KEZ_LIKELY(x) (x)
#define KEZ_UNLIKELY(x) (x)
#endif
