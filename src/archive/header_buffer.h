// The bytes of one block header as they are read, decrypted and decoded. Reads are
// requested piecewise (the prefix first, then the rest once its size is known); decoding
// takes little-endian numbers at a read position. Decoding never looks past the bytes the
// header holds: anything beyond them reads as 0, so a header that claims more than it
// carries yields zero fields instead of stray memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kez {

class AesDecryptor;
class FileHandle;

class HeaderBuffer {
public:
    // `decryptor` null: plain headers; otherwise every byte comes from the file through
    // the decryptor, in whole 16-byte blocks continuing its CBC chain.
    explicit HeaderBuffer(AesDecryptor* decryptor = nullptr) : decryptor_(decryptor) {}
    ~HeaderBuffer();
    HeaderBuffer(const HeaderBuffer&) = delete;
    HeaderBuffer& operator=(const HeaderBuffer&) = delete;

    // Requests `n` more header bytes from `file` at its current position and returns the
    // number by which Size() grew. Plain: up to n bytes, as many as the file still holds.
    // Encrypted: served first from bytes already decrypted; only the shortfall is read,
    // rounded up to whole 16-byte blocks, and decrypted in place; Size() grows by n when
    // the file gave anything at all, else by 0. Bytes that the file did not supply read
    // as 0. n = 0 does nothing.
    size_t Fill(FileHandle& file, size_t n);

    // Replaces the contents by `bytes` (unencrypted) and rewinds; for decoding a header
    // that is already in memory.
    void Assign(std::span<const uint8_t> bytes);

    // Number of header bytes held, and the bytes themselves.
    size_t Size() const { return count_; }
    std::span<const uint8_t> Bytes() const { return {data_.data(), count_}; }
    // Bytes read from the file and decrypted (whole blocks; encrypted headers only).
    size_t DecryptedSize() const { return decrypted_; }

    // Decoding at the read position, which then advances by the size of the field even
    // where the field lies (partly) past Size(): those bytes read as 0.
    uint8_t GetByte();
    uint16_t Get16();
    uint32_t Get32();
    // Copies out.size() bytes (zero past Size()).
    void GetBytes(std::span<uint8_t> out);
    size_t Position() const { return pos_; }
    void SetPosition(size_t pos) { pos_ = pos; }

private:
    uint8_t At(size_t index) const { return index < count_ ? data_[index] : 0; }
    // Makes data_ at least `size` bytes long, zero-filling new bytes.
    void Reserve(size_t size);

    AesDecryptor* decryptor_;
    std::vector<uint8_t> data_;
    size_t count_ = 0;
    size_t decrypted_ = 0;
    size_t pos_ = 0;
};

}  // namespace kez
