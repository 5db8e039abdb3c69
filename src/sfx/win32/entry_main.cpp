// Entry point of the Windows module.
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"
#include "sfx/sfx_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kez::ExitProcessWithCode(kez::SfxMain());
}

// The module is built without exceptions, so a fatal library error (a failed allocation
// inside a container, a length beyond its limit) can only end the process. The library's
// own versions of these routines do the same, but only after building exception objects
// and a demangled message for a console the GUI module does not have, which brings about
// 100 KB of string, exception and demangling code into the module. These end it directly.
// All routines of that library unit are defined here, so it is never linked in.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_cast() { std::abort(); }
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_bad_exception() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
}  // namespace std
