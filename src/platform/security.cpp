#include "platform/security.h"

namespace kez {
namespace {

SecurityServices* installed = nullptr;

}  // namespace

SecurityServices& Security() { return installed != nullptr ? *installed : SystemSecurity(); }

SecurityServices* InstallSecurity(SecurityServices* services) {
    SecurityServices* previous = installed;
    installed = services;
    return previous;
}

}  // namespace kez
