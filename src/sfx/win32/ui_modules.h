// The system libraries the dialogs need: rich edit (both versions) and the common
// controls. Every library is loaded from the system folder only: a file of the same name
// beside a downloaded installer must never run inside it.
#pragma once

#include <windows.h>

namespace kez {

// Restricts the search of libraries loaded later (by this program or by system code on
// its behalf) to the system folder, where the system offers that; called first at entry.
void RestrictLibrarySearch();

// Loads the system library `name` (a bare file name) from the system folder. Null when
// it is missing there.
HMODULE LoadSystemLibrary(const char* name);

// Loads the rich-edit libraries (kept until ReleaseUiModules; either may be missing) and
// registers the common control classes (the progress bar among them).
void InitUiModules();
void ReleaseUiModules();

}  // namespace kez
