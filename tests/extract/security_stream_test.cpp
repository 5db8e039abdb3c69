#include "extract/security_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive_reader.h"
#include "support/extract_fixture.h"
#include "platform/dir_scan.h"
#include "platform/security.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kez::extract_test {
namespace {

// Stands in for the system's security calls on every platform: streams are plain files
// named "object:stream" (as under Wine); descriptors and privilege changes are recorded.
class FakeSecurity final : public SecurityServices {
public:
    bool Supported() override { return true; }
    bool EnablePrivileges() override {
        calls.emplace_back("enable");
        enabled = true;
        return systemAclPrivilege;
    }
    void RestorePrivileges() override {
        calls.emplace_back("restore");
        enabled = false;
    }
    bool SetSecurity(std::string_view name, std::u16string_view, std::span<const uint8_t> descriptor,
                     uint32_t parts) override {
        calls.emplace_back(enabled ? "set, privileges on" : "set, privileges off");
        applied.push_back({std::string(name), {descriptor.begin(), descriptor.end()}, parts});
        return accept;
    }

    struct Applied {
        std::string name;
        std::vector<uint8_t> descriptor;
        uint32_t parts;
    };
    bool systemAclPrivilege = true;
    bool accept = true;
    bool enabled = false;
    std::vector<std::string> calls;
    std::vector<Applied> applied;
};

void Put16(std::vector<uint8_t>& d, size_t pos, uint16_t v) {
    d[pos] = static_cast<uint8_t>(v);
    d[pos + 1] = static_cast<uint8_t>(v >> 8);
}

// A self-relative descriptor: owner S-1-5-32-544 at 20, group S-1-5-18 at 36, and a
// discretionary ACL at 48 with one entry granting everyone (S-1-1-0) full access.
std::vector<uint8_t> Descriptor() {
    return {
        1, 0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,  // header
        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,                   // owner
        1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                                  // group
        2, 0, 28, 0, 1, 0, 0, 0,                                              // ACL
        0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00,                                  // entry
        1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,                                   // its SID
    };
}

std::vector<uint8_t> StreamName(std::u16string_view units) {
    std::vector<uint8_t> bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

SubBlockInput Sub(std::string kind, std::span<const uint8_t> data, std::vector<uint8_t> subData = {}) {
    SubBlockInput sub;
    sub.name = std::move(kind);
    sub.subData = std::move(subData);
    sub.packedData.assign(data.begin(), data.end());
    sub.unpSize = static_cast<int64_t>(data.size());
    sub.fileCrc = CrcOf(data);
    return sub;
}

class SecurityStreamTest : public ExtractTest {
protected:
    void SetUp() override {
        ExtractTest::SetUp();
        previous_ = InstallSecurity(&fake);
    }
    void TearDown() override {
        InstallSecurity(previous_);
        ExtractTest::TearDown();
    }

    // An archive holding "f.txt" followed by `subs`, extracted into out/.
    void ExtractWith(std::initializer_list<SubBlockInput> subs, std::string_view file = "f.txt") {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFile(StoredFile(std::string(file), Bytes("file"))));
        for (const SubBlockInput& sub : subs) ASSERT_TRUE(writer.AddSubBlock(sub));
        Save(writer, "subs.kez");
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        EXPECT_EQ(Extract("subs.kez"), 1u);
    }

    std::vector<std::string> OutNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Out())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeSecurity fake;

private:
    SecurityServices* previous_ = nullptr;
};

TEST_F(SecurityStreamTest, DescriptorIsAppliedBetweenEnablingAndRestoringPrivileges) {
    const auto sd = Descriptor();
    for (bool privilege : {true, false}) {
        SCOPED_TRACE(privilege);
        fake = FakeSecurity();
        fake.systemAclPrivilege = privilege;
        ExtractWith({Sub("ACL", sd)});
        EXPECT_EQ(Errors().exitCode(), 0);
        ASSERT_EQ(fake.applied.size(), 1u);
        EXPECT_EQ(fake.applied[0].name, "f.txt");
        EXPECT_EQ(fake.applied[0].descriptor, sd);
        // The system ACL only when its privilege is held.
        EXPECT_EQ(fake.applied[0].parts, privilege ? 0xFu : 0x7u);
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable", "set, privileges on", "restore"}));
    }

    // A refusal is a warning, and the privileges are put back all the same.
    fake = FakeSecurity();
    fake.accept = false;
    ExtractWith({Sub("ACL", sd)});
    EXPECT_EQ(Errors().exitCode(), kExitWarning);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable", "set, privileges on", "restore"}));
}

TEST_F(SecurityStreamTest, DescriptorWhosePartsLieOutsideTheDataIsNotApplied) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>& d) { d.clear(); }},
        {"header cut", [](std::vector<uint8_t>& d) { d.resize(19); }},
        {"entry's SID cut", [](std::vector<uint8_t>& d) { d.pop_back(); }},
        {"not self-relative", [](std::vector<uint8_t>& d) { d[3] = 0; }},
        {"revision", [](std::vector<uint8_t>& d) { d[0] = 2; }},
        {"owner behind the end", [](std::vector<uint8_t>& d) { d[4] = 70; }},
        {"owner inside the header", [](std::vector<uint8_t>& d) { d[4] = 8; }},
        {"group claims 15 sub-authorities", [](std::vector<uint8_t>& d) { d[37] = 15; }},
        {"ACL size beyond the data", [](std::vector<uint8_t>& d) { Put16(d, 50, 29); }},
        {"ACL offset beyond the data", [](std::vector<uint8_t>& d) { d[16] = 200; }},
        {"entry size beyond the ACL", [](std::vector<uint8_t>& d) { Put16(d, 58, 24); }},
        {"entry size below its header", [](std::vector<uint8_t>& d) { Put16(d, 58, 2); }},
        {"one entry more than stored", [](std::vector<uint8_t>& d) { Put16(d, 52, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = Descriptor();
        c.spoil(sd);
        EXPECT_FALSE(IsSelfContainedDescriptor(sd));
        fake = FakeSecurity();
        ExtractWith({Sub("ACL", sd)});
        EXPECT_TRUE(fake.applied.empty());
        EXPECT_EQ(Errors().exitCode(), kExitWarning);
        EXPECT_FALSE(fake.enabled) << "privileges left on";
    }
    // Absent parts need no room, and an ACL the control word does not announce is not read.
    auto bare = Descriptor();
    for (size_t i = 4; i < 20; i++) bare[i] = 0;
    bare.resize(20);
    EXPECT_TRUE(IsSelfContainedDescriptor(bare));
    bare[16] = 200;
    bare[2] = 0;
    EXPECT_TRUE(IsSelfContainedDescriptor(bare));
    EXPECT_TRUE(IsSelfContainedDescriptor(Descriptor()));
}

TEST_F(SecurityStreamTest, OnlyAStreamNameOfItsOwnIsAppendedToTheFileName) {
    const auto data = Bytes("stream data");
    auto oddLength = StreamName(u":s");
    oddLength.push_back('x');  // half a unit at the end is dropped
    struct Case {
        const char* what;
        std::vector<uint8_t> name;
        const char* created;  // null: refused
    };
    const Case cases[] = {
        {"plain", StreamName(u":s"), "f.txt:s"},
        {"with type", StreamName(u":s:$DATA"), "f.txt:s:$DATA"},
        {"odd length", oddLength, "f.txt:s"},
        {"empty (the file itself)", {}, nullptr},
        {"colon only", StreamName(u":"), nullptr},
        {"no colon", StreamName(u"s"), nullptr},
        {"path", StreamName(u"\\..\\..\\x.exe"), nullptr},
        {"path behind a colon", StreamName(u":\\..\\..\\x.exe"), nullptr},
        {"slash", StreamName(u":a/b"), nullptr},
        {"zero unit", StreamName(std::u16string_view(u":a\0b", 4)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        // The system takes no ":" inside a stream's own name and stream types are NTFS's.
        if (std::string_view(c.what) == "with type") continue;
#endif
        ExtractWith({Sub("STM", data, c.name)});
        EXPECT_EQ(ReadFile(Out("f.txt")), "file") << "the file itself is untouched";
        if (c.created != nullptr) {
            EXPECT_EQ(Errors().exitCode(), 0);
            EXPECT_EQ(ReadFile(Out(c.created)), "stream data");
            EXPECT_EQ(OutNames(), (std::vector<std::string>{"f.txt", c.created}));
        } else {
            EXPECT_EQ(Errors().exitCode(), kExitCrc);
            EXPECT_EQ(OutNames(), std::vector<std::string>{"f.txt"});
            EXPECT_FALSE(fs::exists(root_ / "x.exe"));
        }
    }
}

TEST_F(SecurityStreamTest, StreamPathMustFitBelow1024Units) {
    // The object need not exist for the length check: an accepted path goes on to the
    // creation, which fails here ("Cannot create", code 9); a refused one stops before it.
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddSubBlock(Sub("STM", Bytes("s"), StreamName(u":stream"))));  // 7 units
    Save(writer, "stm.kez");
    for (size_t total : {1022, 1023, 1024, 1025}) {
        SCOPED_TRACE(total);
        const std::string name = "missing\\" + std::string(total - 7 - 8, 'n');
        Errors().Reset();
        ui.errors.clear();
        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(ArchiveName("stm.kez")));
        ASSERT_TRUE(reader.LocateArchive(false));
        ASSERT_GT(reader.FindSubBlock("STM"), 0u);
        RestoreStream(fake, reader, {name.c_str(), nullptr, {}});
        if (total < 1024) {
            EXPECT_EQ(Errors().exitCode(), kExitCreate);
            EXPECT_TRUE(ui.ErrorContains("Cannot create missing\\nnn"));
        } else {
            EXPECT_EQ(Errors().exitCode(), kExitCrc);
            EXPECT_TRUE(ui.errors.empty());
        }
    }
}

TEST_F(SecurityStreamTest, StreamOnAReadOnlyFileKeepsItsAttributeAndTimes) {
    ArchiveWriter writer;
    FileInput file = StoredFile("ro.txt", Bytes("file"), 0x5A6B6C00);  // 2025-03-11 13:32:00
    file.attributes = kAttrReadOnly | kAttrArchive;
    ASSERT_TRUE(writer.AddFile(file));
    ASSERT_TRUE(writer.AddSubBlock(Sub("STM", Bytes("stream data"), StreamName(u":s"))));
    Save(writer, "ro.kez");
    EXPECT_EQ(Extract("ro.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("ro.txt:s")), "stream data");
    FoundEntry found;
    ASSERT_TRUE(FindOne(Out("ro.txt").string(), {}, found));
    EXPECT_NE(found.attributes & kAttrReadOnly, 0u);
    EXPECT_EQ(PackDosTime(found.mtime), 0x5A6B6C00u);
}

TEST_F(SecurityStreamTest, StreamOnAOneCharacterName) {
#ifdef _WIN32
    // Wine has no streams and reads ".\a:s" as the file "s" on drive A:; on Windows the
    // ".\" is what keeps "a:" from being taken for that drive.
    GTEST_SKIP() << "not observable under Wine";
#endif
    ExtractWith({Sub("STM", Bytes("one"), StreamName(u":s"))}, "a");
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("a:s")), "one");
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"a", "a:s"}));
}

TEST_F(SecurityStreamTest, SubBlocksBehindAFailedEntryBelongToNothing) {
    ArchiveWriter writer;
    FileInput bad = StoredFile("bad.txt", Bytes("data"));
    bad.fileCrc ^= 1;
    ASSERT_TRUE(writer.AddFile(bad));
    ASSERT_TRUE(writer.AddSubBlock(Sub("ACL", Descriptor())));
    ASSERT_TRUE(writer.AddSubBlock(Sub("STM", Bytes("x"), StreamName(u":s"))));
    Save(writer, "bad.kez");
    Extract("bad.kez");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(OutNames().empty());
}

TEST_F(SecurityStreamTest, EncryptedSubBlocksAreReadWithThePasswordOfTheRun) {
    // Encrypted data, plain headers: the options hold no password, the user typed it.
    ArchiveOptions options;
    options.password = "secret";
    ArchiveWriter writer(options);
    FileInput file = StoredFile("f.txt", Bytes("file"));
    file.encrypt = true;
    ASSERT_TRUE(writer.AddFile(file));
    const auto sd = Descriptor();
    SubBlockInput acl = Sub("ACL", sd);
    acl.encrypt = true;
    SubBlockInput stm = Sub("STM", Bytes("hidden stream"), StreamName(u":s"));
    stm.encrypt = true;
    ASSERT_TRUE(writer.AddSubBlock(acl));
    ASSERT_TRUE(writer.AddSubBlock(stm));
    Save(writer, "enc.kez");

    ui.passwords = {"secret"};
    EXPECT_EQ(Extract("enc.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ui.passwordAsks, 1);
    ASSERT_EQ(fake.applied.size(), 1u);
    EXPECT_EQ(fake.applied[0].descriptor, sd);
    EXPECT_EQ(ReadFile(Out("f.txt:s")), "hidden stream");
}

// The system's own services: nothing on POSIX; under Wine the stream becomes a file of
// the literal name and the descriptor is kept with the file.
TEST_F(ExtractTest, AclAndStreamThroughTheSystem) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("f.txt", Bytes("file"))));
    ASSERT_TRUE(writer.AddSubBlock(Sub("ACL", Descriptor())));
    ASSERT_TRUE(writer.AddSubBlock(Sub("STM", Bytes("stream data"), StreamName(u":s"))));
    Save(writer, "sys.kez");
    EXPECT_EQ(Extract("sys.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("f.txt")), "file");
#ifdef _WIN32
    EXPECT_EQ(ReadFile(Out("f.txt:s")), "stream data");
    // The owner set from the descriptor reads back.
    const std::wstring path = Out("f.txt").wstring();
    DWORD size = 0;
    GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<uint8_t> read(size);
    ASSERT_TRUE(size > 0 && GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, read.data(),
                                             size, &size));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(read.data(), &owner, &defaulted));
    const auto sd = Descriptor();
    ASSERT_NE(owner, nullptr);
    // Wine accepts the descriptor but keeps no owner (the user stays the owner) and turns
    // the discretionary ACL into the file's permission bits.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
        EXPECT_TRUE(EqualSid(owner, const_cast<uint8_t*>(sd.data() + 20)));
    }
#else
    EXPECT_FALSE(fs::exists(Out("f.txt:s")));
    EXPECT_FALSE(SystemSecurity().Supported());
#endif
}

}  // namespace
}  // namespace kez::extract_test
