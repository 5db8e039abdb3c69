// The library routines the Windows module replaces: its fatal-error routines and its
// allocation operators. Kept apart from the entry point so that a test program can be
// made with the same ones (a refused allocation must end with code 8).
#include <cstdlib>
#include <new>

// The module is built without exceptions, so a fatal library error (a failed allocation
// inside a container, a length beyond its limit) can only end the process. The library's
// own versions of these routines do the same, but only after building exception objects
// and a demangled message for a console the GUI module does not have, which brings about
// 100 KB of string, exception and demangling code into the module. These end it directly.
// All routines of that library unit are defined here, so it is never linked in.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {
// A refused allocation ends the run through the program's handler ("Not enough memory",
// code 8), as on Linux; without one installed the process ends at once.
[[noreturn]] void MemoryRefused() {
    if (std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
}
}  // namespace

namespace std {
void __throw_bad_cast() { std::abort(); }
void __throw_bad_alloc() { MemoryRefused(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_bad_exception() { std::abort(); }
void __throw_bad_array_new_length() { MemoryRefused(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_length_error(const char*) { MemoryRefused(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
}  // namespace std

// The library's allocation operators throw on failure, which brings its exception
// allocator and, through it, the thread library into the module (about 25 KB). Here a
// failed plain allocation ends the run through the program's handler, with code 8; the
// nothrow forms return null, as the program's out-of-memory handling expects.
void* operator new(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) MemoryRefused();
    return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
