// Entry point of the Windows module.
#include <windows.h>

#include "platform/process.h"
#include "sfx/sfx_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kez::ExitProcessWithCode(kez::SfxMain());
}
