// The program's entry and run sequence, shared by the platform entry points.
#pragma once

namespace kez {

// Runs the whole program and returns the exit code.
int SfxMain();

}  // namespace kez
