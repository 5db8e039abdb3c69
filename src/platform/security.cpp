#include "platform/security.h"

#include <algorithm>

namespace kez {
namespace {

SecurityServices* installed = nullptr;

uint32_t Read32(std::span<const uint8_t> d, size_t pos) {
    return d[pos] | static_cast<uint32_t>(d[pos + 1]) << 8 | static_cast<uint32_t>(d[pos + 2]) << 16 |
           static_cast<uint32_t>(d[pos + 3]) << 24;
}

size_t Read16(std::span<const uint8_t> d, size_t pos) { return d[pos] | static_cast<size_t>(d[pos + 1]) << 8; }

// The SID at `pos` (revision 1, at most 15 sub-authorities), empty when it does not fit.
std::span<const uint8_t> SidAt(std::span<const uint8_t> d, size_t pos, size_t end) {
    if (pos == 0 || end > d.size() || pos > end || end - pos < 8 || d[pos] != 1 || d[pos + 1] > 15) return {};
    const size_t size = 8 + 4u * d[pos + 1];
    return size <= end - pos ? d.subspan(pos, size) : std::span<const uint8_t>();
}

bool SameSid(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The local system, the administrators and the installer service may change anything;
// "owner rights" stands for an owner already found trusted.
bool TrustedSid(std::span<const uint8_t> sid, std::span<const uint8_t> user) {
    static constexpr uint8_t kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    static constexpr uint8_t kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    static constexpr uint8_t kOwnerRights[] = {1, 1, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0};
    static constexpr uint8_t kInstaller[] = {1,   6,    0,   0,   0,    0,   0,    5,    80,   0,   0,    0,
                                             181, 137,  251, 56,  25,   132, 194,  203,  92,   108, 35,   109,
                                             87,  0,    119, 110, 192,  2,   100,  135};
    return SameSid(sid, user) || SameSid(sid, kSystem) || SameSid(sid, kAdministrators) ||
           SameSid(sid, kOwnerRights) || SameSid(sid, kInstaller);
}


}  // namespace

bool DescriptorLetsOthersChange(std::span<const uint8_t> d, std::span<const uint8_t> userSid) {
    constexpr size_t kHeader = 20;
    constexpr uint16_t kDaclPresent = 0x0004;
    constexpr uint16_t kSelfRelative = 0x8000;
    if (d.size() < kHeader || d[0] != 1) return true;
    const size_t control = Read16(d, 2);
    if ((control & kSelfRelative) == 0) return true;
    const std::span<const uint8_t> owner = SidAt(d, Read32(d, 4), d.size());
    if (owner.empty() || !TrustedSid(owner, userSid)) return true;
    const size_t dacl = Read32(d, 16);
    // No ACL at all lets everyone in.
    if ((control & kDaclPresent) == 0 || dacl == 0) return true;
    if (dacl < kHeader || dacl > d.size() - 8) return true;
    const size_t aclEnd = dacl + Read16(d, dacl + 2);
    if (aclEnd > d.size() || aclEnd < dacl + 8) return true;
    // Write or add a file, append or add a folder, remove an entry inside, delete, change
    // the ACL, take ownership, and the generic forms of these.
    constexpr uint32_t kChanging = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;
    constexpr uint8_t kInheritOnly = 0x08;
    size_t pos = dacl + 8;
    for (size_t n = Read16(d, dacl + 4); n > 0; n--) {
        if (aclEnd - pos < 8) return true;
        const uint8_t type = d[pos];
        const size_t aceEnd = pos + Read16(d, pos + 2);
        if (aceEnd > aclEnd || aceEnd < pos + 8) return true;
        // Only the allowing kinds grant anything: plain and callback (the SID after the
        // mask), object and callback object (flags and up to two GUIDs first).
        size_t sidPos = 0;
        if (type == 0 || type == 9) {
            sidPos = pos + 8;
        } else if (type == 5 || type == 0xB) {
            if (aceEnd - pos < 12) return true;
            const uint32_t flags = Read32(d, pos + 8);
            sidPos = pos + 12 + ((flags & 1) ? 16 : 0) + ((flags & 2) ? 16 : 0);
        }
        if (sidPos != 0 && (d[pos + 1] & kInheritOnly) == 0 && (Read32(d, pos + 4) & kChanging) != 0) {
            const std::span<const uint8_t> sid = SidAt(d, sidPos, aceEnd);
            if (sid.empty() || !TrustedSid(sid, userSid)) return true;
        }
        pos = aceEnd;
    }
    return false;
}

SecurityServices& Security() { return installed != nullptr ? *installed : SystemSecurity(); }

SecurityServices* InstallSecurity(SecurityServices* services) {
    SecurityServices* previous = installed;
    installed = services;
    return previous;
}

}  // namespace kez
