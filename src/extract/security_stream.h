// Restoring what the sub-blocks behind a file or folder carry: its security descriptor
// ("ACL") and its named streams ("STM"). Only where the platform keeps them (the NT
// family); elsewhere the sub-blocks are passed over. Failures never stop the extraction:
// a descriptor that cannot be applied records a warning (1), a stream with an unusable
// or too long name a CRC-class failure (3), a stream that cannot be created code 9.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

class ArchiveReader;
class SecurityServices;

// The file or folder just written, to which the sub-blocks behind it belong.
struct SubBlockTarget {
    const char* name = nullptr;          // 8-bit name
    const char16_t* wideName = nullptr;  // 16-bit name; null or empty when none
    std::string_view password;           // the run's password, for encrypted sub-blocks
};

// True when `descriptor` is a self-relative security descriptor whose owner, group and
// ACLs (with every entry of them) lie inside `descriptor`: only such a descriptor is
// handed to the system, which would otherwise follow its offsets past the bytes read.
bool IsSelfContainedDescriptor(std::span<const uint8_t> descriptor);

// True when `name` (16-bit units) can be appended to a file name as a stream name:
// ":" followed by at least one unit, none of them "\", "/" or zero. Anything else would
// name another file (a path) or the file itself.
bool IsStreamName(std::u16string_view name);

// Applies the descriptor in the current sub-block of `archive` to `target`: owner,
// group and discretionary ACL, and the system ACL when the privilege for it is held.
// The privileges enabled for it are put back right afterwards.
void ApplySecurity(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target);

// Recreates the stream of the current sub-block of `archive` on `target`, whose times
// and read-only attribute come out as they were.
void RestoreStream(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target);

// ApplySecurity for an "ACL" sub-block (when `restoreSecurity`), RestoreStream for an
// "STM" one; other sub-blocks are left alone.
void RestoreSubBlock(SecurityServices& system, ArchiveReader& archive, const SubBlockTarget& target,
                     bool restoreSecurity);

}  // namespace kez
