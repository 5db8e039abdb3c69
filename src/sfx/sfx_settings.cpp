/*
 * Holds the one process-wide settings record, created on first use.
 */
#include "sfx/sfx_settings.h"

namespace kez {

SfxSettings& Sfx() {
    static SfxSettings settings;
    return settings;
}

}  // namespace kez
