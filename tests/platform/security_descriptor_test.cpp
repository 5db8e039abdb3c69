// Whether a program's file or folder could have been changed by someone else, judged
// from its security descriptor: descriptors built here byte by byte as the system
// returns them (self-relative), so the judgement is checked without the system's ACLs.
#include "platform/security.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kez {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sid(uint8_t authority, std::initializer_list<uint32_t> subs) {
    Bytes sid = {1, static_cast<uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t s : subs) {
        for (int i = 0; i < 4; i++) sid.push_back(static_cast<uint8_t>(s >> (8 * i)));
    }
    return sid;
}

const Bytes kUser = Sid(5, {21, 1111, 2222, 3333, 1001});
const Bytes kOtherUser = Sid(5, {21, 1111, 2222, 3333, 1002});
const Bytes kSystem = Sid(5, {18});
const Bytes kAdministrators = Sid(5, {32, 544});
const Bytes kUsers = Sid(5, {32, 545});
const Bytes kAuthenticated = Sid(5, {11});
const Bytes kEveryone = Sid(1, {0});
const Bytes kCreatorOwner = Sid(3, {0});
const Bytes kInstaller = Sid(5, {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u});

struct Ace {
    uint8_t type;   // 0 allowed, 1 denied, 5 allowed object
    uint8_t flags;  // 0x08 inherit only
    uint32_t mask;
    Bytes sid;
};

void Put16(Bytes& b, size_t pos, size_t v) {
    b[pos] = static_cast<uint8_t>(v);
    b[pos + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; i++) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A self-relative descriptor: header, owner, then the ACL (absent when `withDacl` is off).
Bytes Descriptor(const Bytes& owner, std::initializer_list<Ace> aces, bool withDacl = true) {
    Bytes d(20, 0);
    d[0] = 1;
    Put16(d, 2, 0x8000 | (withDacl ? 0x0004 : 0));
    if (!owner.empty()) {
        Put32(d, 4, static_cast<uint32_t>(d.size()));
        d.insert(d.end(), owner.begin(), owner.end());
    }
    if (!withDacl) return d;
    const size_t acl = d.size();
    Put32(d, 16, static_cast<uint32_t>(acl));
    d.resize(acl + 8, 0);
    d[acl] = 2;
    for (const Ace& ace : aces) {
        const size_t at = d.size();
        d.resize(at + 8, 0);
        d[at] = ace.type;
        d[at + 1] = ace.flags;
        Put32(d, at + 4, ace.mask);
        if (ace.type == 5) {
            // Object kind: flags (one GUID present) and the GUID before the SID.
            d.resize(at + 12 + 16, 0);
            Put32(d, at + 8, 1);
        }
        d.insert(d.end(), ace.sid.begin(), ace.sid.end());
        Put16(d, at + 2, d.size() - at);
    }
    Put16(d, acl + 2, d.size() - acl);
    Put16(d, acl + 4, aces.size());
    return d;
}

constexpr uint32_t kReadExecute = 0x1200A9;
constexpr uint32_t kFull = 0x1F01FF;
constexpr uint32_t kModify = 0x1301BF;

TEST(DescriptorLetsOthersChange, OwnersAndGrantsOfOthers) {
    struct Row {
        const char* what;
        Bytes descriptor;
        bool othersCanChange;
    };
    const Row rows[] = {
        {"owned by the user, only trusted entries may write",
         Descriptor(kUser, {{0, 0, kFull, kUser}, {0, 0, kFull, kSystem}, {0, 0, kFull, kAdministrators},
                            {0, 0, kReadExecute, kUsers}, {0, 0, kReadExecute, kEveryone}}),
         false},
        {"owned by the administrators, the installer service may write",
         Descriptor(kAdministrators, {{0, 0, kFull, kInstaller}, {0, 0, kReadExecute, kAuthenticated}}), false},
        {"owned by the system", Descriptor(kSystem, {{0, 0, kFull, kSystem}}), false},
        {"owned by another user", Descriptor(kOtherUser, {{0, 0, kFull, kUser}}), true},
        {"no owner in the descriptor", Descriptor({}, {{0, 0, kFull, kUser}}), true},
        {"no ACL: everyone may do anything", Descriptor(kUser, {}, false), true},
        {"an empty ACL lets nobody in", Descriptor(kUser, {}), false},
        {"everyone may write", Descriptor(kUser, {{0, 0, 0x2, kEveryone}}), true},
        {"users may append (add a folder)", Descriptor(kUser, {{0, 0, 0x4, kUsers}}), true},
        {"authenticated users may modify", Descriptor(kUser, {{0, 0, kModify, kAuthenticated}}), true},
        {"another user may delete", Descriptor(kUser, {{0, 0, 0x10000, kOtherUser}}), true},
        {"another user may remove entries inside", Descriptor(kUser, {{0, 0, 0x40, kOtherUser}}), true},
        {"another user may change the permissions", Descriptor(kUser, {{0, 0, 0x40000, kOtherUser}}), true},
        {"another user may take ownership", Descriptor(kUser, {{0, 0, 0x80000, kOtherUser}}), true},
        {"users hold generic write", Descriptor(kUser, {{0, 0, 0x40000000, kUsers}}), true},
        {"users hold generic all", Descriptor(kUser, {{0, 0, 0x10000000, kUsers}}), true},
        {"an object entry lets users write", Descriptor(kUser, {{5, 0, 0x2, kUsers}}), true},
        {"others may only read, execute and write attributes",
         Descriptor(kUser, {{0, 0, kReadExecute | 0x100 | 0x10, kEveryone}}), false},
        {"a grant that only passes to children", Descriptor(kUser, {{0, 0x08, 0x10000000, kCreatorOwner}}), false},
        {"a denial grants nothing", Descriptor(kUser, {{1, 0, kFull, kEveryone}}), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DescriptorLetsOthersChange(row.descriptor, kUser), row.othersCanChange) << row.what;
    }
}

TEST(DescriptorLetsOthersChange, DescriptorsThatCannotBeReadThroughCount) {
    const Bytes good = Descriptor(kUser, {{0, 0, kFull, kUser}});
    ASSERT_FALSE(DescriptorLetsOthersChange(good, kUser));
    // Every cut of a good descriptor, an absolute one and a wrong revision are judged
    // changeable, and nothing is read past the bytes given (the sanitizers watch).
    for (size_t size = 0; size < good.size(); size++) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_TRUE(DescriptorLetsOthersChange(cut, kUser)) << size;
    }
    Bytes absolute = good;
    absolute[3] = 0;
    EXPECT_TRUE(DescriptorLetsOthersChange(absolute, kUser));
    Bytes revision = good;
    revision[0] = 2;
    EXPECT_TRUE(DescriptorLetsOthersChange(revision, kUser));
    // An entry claiming more bytes than its ACL holds.
    Bytes longAce = good;
    Put16(longAce, 20 + kUser.size() + 8 + 2, 0x400);
    EXPECT_TRUE(DescriptorLetsOthersChange(longAce, kUser));
    // The same descriptor judged for another user: the owner is not theirs.
    EXPECT_TRUE(DescriptorLetsOthersChange(good, kOtherUser));
}

}  // namespace
}  // namespace kez
