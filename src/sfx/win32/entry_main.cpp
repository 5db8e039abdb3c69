// Entry point of the Windows module.
#include <windows.h>

#include "platform/process.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_settings.h"
#include "sfx/win32/dialog_ui.h"
#include "sfx/win32/elevation.h"
#include "sfx/win32/ui_modules.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything loads a library on demand: never from the program's own folder.
    kez::RestrictLibrarySearch();
    kez::StartUp();
    // The copy started with administrator rights carries the chosen destination.
    kez::SfxSettings& settings = kez::Sfx();
    if (kez::TakeElevatedMark(settings.commandTail, settings.targetFolder)) settings.elevatedRun = true;
    kez::ExitProcessWithCode(kez::RunDialogSequence());
}
