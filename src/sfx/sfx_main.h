// The program's entry and run sequence, shared by the platform entry points.
#pragma once

#include <string_view>

#include "sfx/sfx_settings.h"

namespace kez {

// Runs the whole program and returns the exit code; the platform entry ends the process
// with it. The start-up steps, then (until the extraction and its dialogs join) the end
// of the run.
int SfxMain();

// Start-up: the lead-byte table of the ANSI code page, the command line (`commandTail`, `silentSwitch`, `silentMode` = 1 with the
// switch), the program's own path in `moduleName` and in the environment variable
// "sfxname", the message block and the dialog layout.
void StartUp();

// Applies the command-line rules to `commandLine` (program name first): sets
// settings.commandTail, and settings.silentSwitch and settings.silentMode = 1 when the
// silent switch is present. With settings.switchesFromEntry only the tail is taken, and
// silentMode = 1 follows the silentSwitch the entry set.
void ApplyCommandLine(std::string_view commandLine, SfxSettings& settings);

// The end of a normal run: wipes the remembered password, turns a pending interrupt into
// a cancel, records 255 when the run was cancelled and nothing else was recorded, marks
// the run closed and returns the error state's code.
int EndOfRun();

}  // namespace kez
