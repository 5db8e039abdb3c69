#include "sfx/sfx_main.h"

namespace kez {

int SfxMain() { return 0; }

}  // namespace kez
