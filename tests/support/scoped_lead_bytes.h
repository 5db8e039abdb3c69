// Installs a lead-byte table for one test and puts the previous one back afterwards.
#pragma once

#include "platform/charset.h"

namespace kez {

class ScopedLeadBytes {
public:
    explicit ScopedLeadBytes(const LeadByteTable& table) : saved_(CurrentLeadByteTable()) {
        SetLeadByteTable(table);
    }
    ~ScopedLeadBytes() { SetLeadByteTable(saved_); }
    ScopedLeadBytes(const ScopedLeadBytes&) = delete;
    ScopedLeadBytes& operator=(const ScopedLeadBytes&) = delete;

private:
    LeadByteTable saved_;
};

}  // namespace kez
