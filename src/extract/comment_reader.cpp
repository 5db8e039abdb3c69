#include "extract/comment_reader.h"

#include <algorithm>
#include <memory>

#include "crypt/key_derivation.h"
#include "extract/data_pipe.h"
#include "platform/charset.h"
#include "runtime/error_state.h"
#include "unpack/decompressor.h"

namespace kez {
namespace {

// The data pipe of one sub-block: memory output grows with the bytes actually written,
// never beyond the declared size, so a short or lying stream leaves no unwritten bytes
// behind and a huge declared size allocates nothing by itself.
class SubBlockPipe final : public DataPipe {
public:
    void SetGrowingTarget(std::vector<uint8_t>* buffer, size_t limit) {
        grow_ = buffer;
        limit_ = limit;
    }

    void WriteUnpacked(std::span<const uint8_t> data) override {
        if (grow_ != nullptr) {
            const size_t room = limit_ - std::min(limit_, grow_->size());
            const size_t take = std::min(room, data.size());
            Reserve(grow_->size() + take);  // a refused allocation ends the run with code 8
            grow_->insert(grow_->end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
        }
        DataPipe::WriteUnpacked(data);  // counts, checksums, keeps the front end alive
    }

private:
    // Makes room for `needed` bytes by the usual growth step, never past the limit.
    void Reserve(size_t needed) {
        const size_t capacity = grow_->capacity();
        if (needed <= capacity) return;
        size_t grown = capacity + capacity / 4 + 32;
        if (grown < needed || grown > limit_) grown = std::max(needed, std::min(grown, limit_));
        grow_->reserve(grown);
    }

    std::vector<uint8_t>* grow_ = nullptr;
    size_t limit_ = 0;
};

}  // namespace

bool ReadSubBlockData(ArchiveReader& archive, FileHandle* outFile, std::vector<uint8_t>* buffer,
                      std::string_view password) {
    const FileEntry& sub = archive.subBlock;
    if (buffer != nullptr) buffer->clear();
    if (archive.computedHeaderCrc != sub.crc) {
        Errors().Record(kExitCrc);
        return false;
    }
    if (sub.method < kMethodStored || sub.method > kMethodBest || sub.unpackVersion > kNewestVersion)
        return false;
    const uint32_t packed = static_cast<uint32_t>(sub.packSize);
    const uint32_t unpacked = static_cast<uint32_t>(sub.unpSize);
    if (packed == 0 && (sub.flags & kFileSplitAfter) == 0) return true;

    const bool encrypted = (sub.flags & kFileEncrypted) != 0;
    if (password.empty()) password = archive.Password();
    if (encrypted && password.empty()) return false;

    SubBlockPipe pipe;
    pipe.Reset();
    std::unique_ptr<Decompressor> decoder;
    if (sub.method != kMethodStored) {
        decoder = std::make_unique<Decompressor>(pipe);
        decoder->AttachWindow();
    }
    if (outFile == nullptr && buffer != nullptr) {
        // Skip the base class's fixed-size target; the growing one takes the bytes.
        pipe.skipWrite = true;
        pipe.SetGrowingTarget(buffer, unpacked);
    } else if (outFile == nullptr) {
        pipe.skipWrite = true;
    }
    if (encrypted) {
        const std::span<const uint8_t> salt = (sub.flags & kFileHasSalt)
                                                  ? std::span<const uint8_t>(sub.salt, kSaltSize)
                                                  : std::span<const uint8_t>();
        pipe.SetDecryption(sub.unpackVersion, password, salt, HandsOffKeys(sub.unpackVersion));
    }
    pipe.packedLeft = packed;
    pipe.progressEnabled = false;
    pipe.SetEndpoints(&archive, outFile);
    pipe.continuesInNextVolume = (sub.flags & kFileSplitAfter) != 0;
    pipe.entryOverride = &sub;

    if (sub.method == kMethodStored) {
        pipe.CopyStored(unpacked);
    } else {
        decoder->expectedSize = unpacked;
        decoder->Decode(sub.unpackVersion, false);
    }
    const bool cutShort = decoder != nullptr && decoder->endedInsideFilter;
    if (pipe.UnpackedCrc() == sub.fileCrc && !cutShort) return true;
    Errors().Record(kExitCrc);
    if (buffer != nullptr) {
        buffer->clear();
        buffer->shrink_to_fit();
    }
    return false;
}

bool ReadCommentSubBlock(ArchiveReader& archive, std::string& text, std::u16string* wideText) {
    const bool utf16 = (archive.subBlock.attributes & kCommentIsUtf16) != 0;
    text.clear();
    if (wideText != nullptr) wideText->clear();
    // A script is a few kilobytes; one that unpacks to gigabytes is a bomb, refused
    // before any memory or time is spent on it.
    if (archive.subBlock.unpSize > static_cast<int64_t>(kCommentSizeLimit)) {
        ReportText(kTextCommentTooLarge);
        Errors().Record(kExitWarning);
        return false;
    }
    std::vector<uint8_t> data;
    if (!ReadSubBlockData(archive, nullptr, &data)) return false;
    if (utf16) {
        const size_t units = data.size() / 2;
        std::u16string wide(units, u'\0');
        for (size_t i = 0; i < units; i++)
            wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        // The text ends at its first zero unit, as a terminated string does.
        wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
        std::vector<char> ansi(4 * units + 1, 0);
        WideToAnsi(wide.c_str(), ansi);
        text.assign(ansi.data());
        if (wideText != nullptr) *wideText = std::move(wide);
    } else {
        text.assign(data.begin(), data.end());
        if (wideText != nullptr) {
            std::vector<char16_t> wide(text.size() + 1, u'\0');
            const std::string terminated(text.c_str());  // up to the first zero byte
            AnsiToWide(terminated.c_str(), wide);
            wideText->assign(wide.data());
        }
    }
    return !text.empty();
}

bool ReadComment(ArchiveReader& archive, std::string& text, std::u16string* wideText) {
    text.clear();
    if (wideText != nullptr) wideText->clear();
    if (!archive.hasComment || !archive.IsOpen()) return false;
    FilePositionGuard guard(archive);
    if (archive.mainBlock.prefix.flags & kMainComment) {
        // The old embedded layout is not decoded; its presence only means "no comment".
        return false;
    }
    const int64_t firstBlock = static_cast<int64_t>(archive.archiveOffset) + kBlockPrefixSize +
                               archive.mainBlock.prefix.headerSize;
    if (!archive.TrySeek(firstBlock, kSeekBegin)) return false;
    if (archive.FindSubBlock("CMT") == 0) return false;
    return ReadCommentSubBlock(archive, text, wideText);
}

}  // namespace kez
