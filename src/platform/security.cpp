#include "platform/security.h"

#include <cstring>

namespace kez {
namespace {

SecurityServices* installed = nullptr;

uint32_t Read32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

size_t Read16(const uint8_t* p) { return p[0] | static_cast<size_t>(p[1]) << 8; }

// The size of the SID at `sid` when it fits before `end` (revision 1, at most 15
// sub-authorities), else 0.
size_t SidSize(const uint8_t* sid, const uint8_t* end) {
    if (end - sid < 8 || sid[0] != 1 || sid[1] > 15) return 0;
    const size_t size = 8 + 4u * sid[1];
    return size <= static_cast<size_t>(end - sid) ? size : 0;
}

// The user, the local system, the administrators and the installer service may change
// anything; "owner rights" stands for an owner already found trusted.
bool TrustedSid(const uint8_t* sid, const uint8_t* end, std::span<const uint8_t> user) {
    static constexpr uint8_t kTrusted[] = {
        1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                          // S-1-5-18
        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,           // S-1-5-32-544
        1, 1, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0,                           // S-1-3-4
        1, 6, 0, 0, 0, 0, 0, 5, 80, 0, 0, 0, 181, 137, 251, 56, 25,   // S-1-5-80-956008885-
        132, 194, 203, 92, 108, 35, 109, 87, 0, 119, 110, 192, 2, 100, 135};  // ...-2271478464
    const size_t size = SidSize(sid, end);
    if (size == 0) return false;
    if (size == user.size() && std::memcmp(sid, user.data(), size) == 0) return true;
    for (size_t at = 0; at < sizeof kTrusted; at += 8 + 4u * kTrusted[at + 1]) {
        if (size == 8 + 4u * kTrusted[at + 1] && std::memcmp(sid, kTrusted + at, size) == 0) return true;
    }
    return false;
}

}  // namespace

bool DescriptorLetsOthersChange(std::span<const uint8_t> descriptor, std::span<const uint8_t> userSid) {
    const uint8_t* const d = descriptor.data();
    const size_t size = descriptor.size();
    // Revision 1 and self-relative; the owner, then the discretionary ACL (present, not
    // null: no ACL at all lets everyone in).
    if (size < 20 || d[0] != 1 || (Read16(d + 2) & 0x8004) != 0x8004) return true;
    const size_t owner = Read32(d + 4);
    const size_t acl = Read32(d + 16);
    if (owner < 20 || owner >= size || !TrustedSid(d + owner, d + size, userSid)) return true;
    if (acl < 20 || acl > size - 8) return true;
    const uint8_t* const aclEnd = d + acl + Read16(d + acl + 2);
    if (aclEnd > d + size || aclEnd < d + acl + 8) return true;
    // Write or add a file, append or add a folder, remove an entry inside, delete, change
    // the ACL, take ownership, and the generic forms of these.
    constexpr uint32_t kChanging = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;
    const uint8_t* ace = d + acl + 8;
    for (size_t n = Read16(d + acl + 4); n > 0; n--) {
        if (aclEnd - ace < 12) return true;
        const uint8_t type = ace[0];
        const uint8_t* const end = ace + Read16(ace + 2);
        if (end > aclEnd || end < ace + 12) return true;
        // Only the allowing kinds grant anything: plain and callback (the SID after the
        // mask), object and callback object (flags and up to two GUIDs first). An entry
        // that only passes to what is made inside does not apply to the object itself.
        const uint8_t* sid = nullptr;
        if (type == 0 || type == 9) {
            sid = ace + 8;
        } else if (type == 5 || type == 0xB) {
            const uint32_t flags = Read32(ace + 8);
            sid = ace + 12 + ((flags & 1) ? 16 : 0) + ((flags & 2) ? 16 : 0);
        }
        if (sid != nullptr && (ace[1] & 0x08) == 0 && (Read32(ace + 4) & kChanging) != 0 &&
            (sid > end || !TrustedSid(sid, end, userSid))) {
            return true;
        }
        ace = end;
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
