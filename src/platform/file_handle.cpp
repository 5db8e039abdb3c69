#include "platform/file_handle.h"

namespace kez {

bool FileHandle::CloseAll() { return true; }

}  // namespace kez
