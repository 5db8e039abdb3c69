// Entry point of the Windows module.
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"
#include "sfx/sfx_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kez::ExitProcessWithCode(kez::SfxMain());
}

// The library's default handler for a fatal library error prints a demangled type name
// to a console the GUI module does not have, and brings a demangler of about 45 KB into
// the module; ending the same way without it keeps the module small.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
