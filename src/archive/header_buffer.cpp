/*
 * Reads, decrypts and decodes one block header. Fill appends file bytes; with a decryptor it
 * decrypts whole 16-byte blocks, recording in decrypted_ how far decryption has reached, while
 * count_ marks the bytes the header holds. The Get methods decode little-endian values at pos_ and
 * read 0 past count_. Assign loads a header already in memory.
 */
#include "archive/header_buffer.h"

#include <algorithm>
#include <cstring>

#include "crypt/aes_decryptor.h"
#include "crypt/key_derivation.h"
#include "platform/file_handle.h"

namespace kez {

HeaderBuffer::~HeaderBuffer() {
    // Decrypted headers may name what the publisher meant to hide.
    if (decryptor_ != nullptr && !data_.empty()) SecureWipe(data_.data(), data_.size());
}

void HeaderBuffer::Reserve(size_t size) {
    if (data_.size() < size) data_.resize(size, 0);
}

size_t HeaderBuffer::Fill(FileHandle& file, size_t n) {
    if (n == 0) return 0;
    if (decryptor_ == nullptr) {
        Reserve(count_ + n);
        const int32_t got = file.Read(data_.data() + count_, n);
        // Nothing read leaves count_ unchanged; the bytes Reserve added lie past count_ and are
        // never decoded.
        if (got <= 0) return 0;
        count_ += static_cast<size_t>(got);
        return static_cast<size_t>(got);
    }
    const size_t wanted = count_ + n;
    if (wanted > decrypted_) {
        // Rounded up to whole blocks: with decrypted_ 16 and wanted 20, (4 + 15) & ~15 gives 16.
        const size_t shortfall = (wanted - decrypted_ + 15) & ~size_t{15};
        // Room for the whole blocks; what the file does not deliver stays 0.
        Reserve(decrypted_ + shortfall);
        const int32_t got = file.Read(data_.data() + decrypted_, shortfall);
        if (got <= 0) return 0;
        const size_t whole = static_cast<size_t>(got) & ~size_t{15};
        decryptor_->DecryptCbc(std::span<uint8_t>(data_.data() + decrypted_, whole));
        // A torn last block cannot be decrypted; its bytes read as 0 rather than as
        // ciphertext.
        std::fill(data_.begin() + static_cast<ptrdiff_t>(decrypted_ + whole), data_.end(), 0);
        decrypted_ += whole;
        Reserve(wanted);
    }
    // The position grows by the full n even when the file gave fewer bytes; the missing ones were
    // zero-filled above.
    count_ = wanted;
    return n;
}

void HeaderBuffer::Assign(std::span<const uint8_t> bytes) {
    data_.assign(bytes.begin(), bytes.end());
    count_ = bytes.size();
    decrypted_ = 0;
    pos_ = 0;
}

uint8_t HeaderBuffer::GetByte() {
    const uint8_t b = At(pos_);
    pos_++;
    return b;
}

uint16_t HeaderBuffer::Get16() {
    const uint16_t v = static_cast<uint16_t>(At(pos_) | (At(pos_ + 1) << 8));
    pos_ += 2;
    return v;
}

uint32_t HeaderBuffer::Get32() {
    const uint32_t v = static_cast<uint32_t>(At(pos_)) | (static_cast<uint32_t>(At(pos_ + 1)) << 8) |
                       (static_cast<uint32_t>(At(pos_ + 2)) << 16) | (static_cast<uint32_t>(At(pos_ + 3)) << 24);
    pos_ += 4;
    return v;
}

void HeaderBuffer::GetBytes(std::span<uint8_t> out) {
    size_t avail = pos_ < count_ ? count_ - pos_ : 0;
    avail = std::min(avail, out.size());
    if (avail > 0) std::memcpy(out.data(), data_.data() + pos_, avail);
    if (avail < out.size()) std::memset(out.data() + avail, 0, out.size() - avail);
    // Advancing by the full size, not by avail, keeps the later fields at their offsets.
    pos_ += out.size();
}

}  // namespace kez
