// Entry point of the Windows module.
#include <windows.h>

#include "sfx/sfx_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ExitProcess(static_cast<UINT>(kez::SfxMain()));
}
