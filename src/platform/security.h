// Security descriptors and the token privileges they need: the few system calls behind
// restoring the security data and named streams stored with an entry. Callers take the
// services as an object so that tests can stand in for the system.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

// Parts of a security descriptor to apply (the system's information mask).
inline constexpr uint32_t kSecurityOwner = 0x1;
inline constexpr uint32_t kSecurityGroup = 0x2;
inline constexpr uint32_t kSecurityDacl = 0x4;
inline constexpr uint32_t kSecuritySacl = 0x8;

class SecurityServices {
public:
    virtual ~SecurityServices() = default;

    // True where files carry security descriptors and named streams (the NT family);
    // elsewhere the data stored for them is passed over.
    virtual bool Supported() = 0;
    // Enables the privileges to set any owner and the system ACL for the calling
    // process. Returns true when the privilege for the system ACL is held now. Every
    // call must be followed by RestorePrivileges.
    virtual bool EnablePrivileges() = 0;
    // Puts back the privileges that the last EnablePrivileges changed, so they stay off
    // for the rest of the run and for the programs it starts.
    virtual void RestorePrivileges() = 0;
    // Applies the `parts` of the self-relative `descriptor` to the file or folder (name
    // rule of file_handle.h). The caller has checked that the descriptor's parts lie
    // within `descriptor`. False when the system refused it.
    virtual bool SetSecurity(std::string_view name, std::u16string_view wideName,
                             std::span<const uint8_t> descriptor, uint32_t parts) = 0;
};

// True when the object described by the self-relative security `descriptor` (its owner
// and discretionary ACL) could be changed by someone other than the user whose SID is
// `userSid`, the system, the installer service or the administrators: its owner is
// anyone else, it has no discretionary ACL (everyone may do anything), or an entry that
// applies to the object itself lets anyone else write, append, delete, change the
// permissions or take ownership (for a folder: add or remove entries). A descriptor that
// cannot be read through is taken as changeable.
bool DescriptorLetsOthersChange(std::span<const uint8_t> descriptor, std::span<const uint8_t> userSid);

// The system's services (on POSIX: not supported, every call does nothing).
SecurityServices& SystemSecurity();

// The services in use: the system's unless others were installed.
SecurityServices& Security();
// Installs `services` (null: the system's again) and returns the ones installed before,
// so that tests can stand in for the system and put it back.
SecurityServices* InstallSecurity(SecurityServices* services);

}  // namespace kez
