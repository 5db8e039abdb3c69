/*
 * Restores the security descriptor and named streams stored in sub-blocks after a written file or
 * folder. RestoreSubBlock picks the handler by the sub-block's kind. ApplySecurity reads the
 * descriptor and checks that every offset stays inside it before passing it to the system.
 * RestoreStream builds "object name + stream name", writes the stream's data there, and then puts
 * back the object's times and read-only attribute. The security handler returns at once when the
 * platform does not support this; the stream handler returns there too.
 */
#include "extract/security_stream.h"

#include <cstring>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/comment_reader.h"
#include "runtime/error_state.h"
#include "platform/charset.h"
#include "platform/dir_scan.h"
#include "platform/file_handle.h"
#include "platform/security.h"

namespace kez {
namespace {

// Layout of a self-relative descriptor: revision, padding, control word, then the
// offsets of owner, group, system ACL and discretionary ACL (0 when absent).
constexpr size_t kDescriptorHeaderSize = 20;
constexpr uint16_t kControlDaclPresent = 0x0004;
constexpr uint16_t kControlSaclPresent = 0x0010;
constexpr uint16_t kControlSelfRelative = 0x8000;
// A SID: revision 1, the count of sub-authorities (at most 15), a 6-byte authority, then
// 4 bytes per sub-authority. An ACL: revision 2 or 4, padding, its size in bytes, the
// count of entries, padding; every entry starts with type, flags and its size in bytes.
constexpr size_t kSidFixedSize = 8;
constexpr uint8_t kMaxSubAuthorities = 15;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

// Little-endian read of two bytes, whatever the host order; the caller guarantees pos + 1 is
// inside `d`.
uint16_t Get16(std::span<const uint8_t> d, size_t pos) {
    return static_cast<uint16_t>(d[pos] | d[pos + 1] << 8);
}

uint32_t Get32(std::span<const uint8_t> d, size_t pos) {
    return Get16(d, pos) | static_cast<uint32_t>(Get16(d, pos + 2)) << 16;
}

// The subtraction cannot wrap, because IsSelfContainedDescriptor has already required at least 20
// bytes. An offset inside the header is rejected, so a SID can never overlap the fixed fields.
bool SidFits(std::span<const uint8_t> d, size_t offset) {
    if (offset < kDescriptorHeaderSize || offset > d.size() - kSidFixedSize) return false;
    const uint8_t count = d[offset + 1];
    return d[offset] == 1 && count <= kMaxSubAuthorities &&
           kSidFixedSize + 4u * count <= d.size() - offset;
}

// Walks every entry, so an entry count or entry size that runs past the ACL's own size fails the
// check. Example: an ACL at 20 with size 28 ends at 48, and its one entry of size 20 starting at
// 28 fits exactly.
bool AclFits(std::span<const uint8_t> d, size_t offset) {
    if (offset < kDescriptorHeaderSize || offset > d.size() - kAclHeaderSize) return false;
    const size_t size = Get16(d, offset + 2);
    if ((d[offset] != 2 && d[offset] != 4) || size < kAclHeaderSize || size > d.size() - offset)
        return false;
    const size_t end = offset + size;
    size_t pos = offset + kAclHeaderSize;
    for (uint32_t n = Get16(d, offset + 4); n > 0; n--) {
        if (end - pos < kAceHeaderSize) return false;
        const size_t aceSize = Get16(d, pos + 2);
        if (aceSize < kAceHeaderSize || aceSize > end - pos) return false;
        pos += aceSize;
    }
    return true;
}

std::u16string_view WideView(const char16_t* wide) {
    return wide != nullptr ? std::u16string_view(wide) : std::u16string_view();
}

}  // namespace

// An offset of 0 means the part is absent and is accepted. The SACL and DACL offsets are checked
// only when their control bit is set, because otherwise they are not used.
bool IsSelfContainedDescriptor(std::span<const uint8_t> d) {
    if (d.size() < kDescriptorHeaderSize || d[0] != 1) return false;
    const uint16_t control = Get16(d, 2);
    if ((control & kControlSelfRelative) == 0) return false;
    const uint32_t owner = Get32(d, 4), group = Get32(d, 8), sacl = Get32(d, 12), dacl = Get32(d, 16);
    if (owner != 0 && !SidFits(d, owner)) return false;
    if (group != 0 && !SidFits(d, group)) return false;
    if ((control & kControlSaclPresent) && sacl != 0 && !AclFits(d, sacl)) return false;
    if ((control & kControlDaclPresent) && dacl != 0 && !AclFits(d, dacl)) return false;
    return true;
}

// Index 0 is already known to be ':', so the separator search may start at 1. An embedded zero
// would cut the name short once the path is terminated.
bool IsStreamName(std::u16string_view name) {
    return name.size() >= 2 && name[0] == u':' && name.find_first_of(u"\\/", 1) == name.npos &&
           name.find(u'\0') == name.npos;
}

void ApplySecurity(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target) {
    if (!system.Supported()) return;
    std::vector<uint8_t> descriptor;
    if (!ReadSubBlockData(archive, nullptr, &descriptor, target.password)) return;
    if (!IsSelfContainedDescriptor(descriptor)) {
        Errors().Record(kExitWarning);
        return;
    }
    // The system ACL is requested only when the privilege for it could be enabled. Asking for it
    // without that privilege would make the whole call fail.
    const bool systemAcl = system.EnablePrivileges();
    const uint32_t parts =
        kSecurityOwner | kSecurityGroup | kSecurityDacl | (systemAcl ? kSecuritySacl : 0);
    const bool applied = system.SetSecurity(target.name, WideView(target.wideName), descriptor, parts);
    // Runs whether or not SetSecurity succeeded, so privileges never stay enabled after the call.
    system.RestorePrivileges();
    if (!applied) Errors().Record(kExitWarning);
}

void RestoreStream(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target) {
    if (!system.Supported()) return;
    // The stream's name: 16-bit little-endian units stored in the sub-block's header.
    const std::vector<uint8_t>& stored = archive.subBlock.subData;
    // An odd trailing byte is dropped, because only whole 16-bit units make up the name.
    const size_t nameUnits = stored.size() / 2;
    std::vector<char16_t> streamName(nameUnits);
    for (size_t i = 0; i < nameUnits; i++)
        streamName[i] = static_cast<char16_t>(stored[2 * i] | stored[2 * i + 1] << 8);
    if (!IsStreamName(std::u16string_view(streamName.data(), nameUnits))) {
        Errors().Record(kExitCrc);
        return;
    }

    // The stream's path: the object's name (one character gets ".\" in front, so that
    // it is not taken for a drive) followed by the stream's name.
    const std::u16string_view wide = WideView(target.wideName);
    char16_t path[kFileNameBufferSize] = {};
    if (wide.empty()) {
        // A failed conversion leaves an empty path, which the length check below reports as a
        // CRC-class error. A 16-bit name that is too long to copy is handled the same way.
        if (!AnsiToWide(target.name, path)) path[0] = 0;
    } else if (wide.size() < kFileNameBufferSize) {
        wide.copy(path, wide.size());
    }
    size_t length = std::char_traits<char16_t>::length(path);
    // Example: the object "x" with the stream ":s" gives ".\x:s" instead of "x:s", which would
    // read as drive x.
    if (length == 1) {
        path[2] = path[0];
        path[0] = u'.';
        path[1] = u'\\';
        length = 3;
    }
    // The strict ">=" keeps one unit free for the terminator written after the stream name.
    if (length == 0 || length + nameUnits >= kFileNameBufferSize) {
        Errors().Record(kExitCrc);
        return;
    }
    std::memcpy(path + length, streamName.data(), nameUnits * sizeof(char16_t));
    length += nameUnits;
    path[length] = 0;
    char ansiPath[kFileNameBufferSize];
    // If the path cannot be converted, the 8-bit path is empty and CreateOrReport has only the
    // 16-bit path to use.
    if (!WideToAnsi(path, ansiPath)) ansiPath[0] = 0;

    // Writing a stream changes the object's times, and a read-only object takes none.
    FoundEntry found;
    // Looked up before the stream is written, so `found` holds the times as they were before, and
    // the code puts those back afterwards.
    const bool exists = FindOne(target.name, wide, found);
    const bool readOnly = exists && (found.attributes & kAttrReadOnly) != 0;
    if (readOnly) WriteAttributes(target.name, wide, found.attributes & ~kAttrReadOnly);
    {
        FileHandle stream;
        // A stream whose data fails is deleted when `stream` goes.
        if (stream.CreateOrReport(ansiPath, std::u16string_view(path, length)) &&
            ReadSubBlockData(archive, &stream, nullptr, target.password)) {
            stream.Close();
        }
    }
    // A folder's times are set by name. A file is opened again without error reports, so a failure
    // here only leaves the times changed.
    if (exists && found.isFolder) {
        SetTimesByName(target.name, &found.mtime, &found.ctime, &found.atime);
    } else if (exists) {
        FileHandle object;
        object.reportErrors = false;
        if (object.Open(target.name, wide, true, true)) {
            object.SetTimes(&found.mtime, &found.ctime, &found.atime);
            object.Close();
        }
    }
    // Put back from the attributes saved before, so it runs only when the read-only bit had been
    // cleared above.
    if (readOnly) WriteAttributes(target.name, wide, found.attributes);
}

void RestoreSubBlock(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target,
                     bool restoreSecurity) {
    const std::string_view kind = archive.subBlock.name;
    // A stream is restored even when `restoreSecurity` is false; that flag gates only descriptors.
    if (restoreSecurity && kind == "ACL") {
        ApplySecurity(system, archive, target);
    } else if (kind == "STM") {
        RestoreStream(system, archive, target);
    }
}

}  // namespace kez
