// POSIX has neither security descriptors nor named streams: the data stored for them is
// passed over.
#include "platform/security.h"

namespace kez {
namespace {

class PosixSecurity final : public SecurityServices {
public:
    bool Supported() override { return false; }
    bool EnablePrivileges() override { return false; }
    void RestorePrivileges() override {}
    bool SetSecurity(std::string_view, std::u16string_view, std::span<const uint8_t>,
                     uint32_t) override {
        return false;
    }
};

}  // namespace

SecurityServices& SystemSecurity() {
    static PosixSecurity services;
    return services;
}

}  // namespace kez
