// Platform file with 8-bit and 16-bit names and the process-wide open-file registry.
// (Being filled in: the full operation set follows.)
#pragma once

namespace kez {

class FileHandle {
public:
    // Closes every registered file, deleting created ones; the fatal-exit path uses it.
    static bool CloseAll();
};

}  // namespace kez
