// Fuzzes the localized message block: decoding the raw block (escapes, line breaks, the
// size limit), looking up entries, translating texts into buffers of every size (a
// translation longer than its buffer, a text that lies inside the buffer), the dialog
// scale and the layout direction; and, from a file, the search for the block's marker
// in front of an archive.
//
// Input: one control byte (bit 0: load the block from a file holding the rest of the
// input; bits 1..7: the size of the result buffer), then the block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/crc32.h"
#include "sfx/message_block.h"

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        char name[] = "/tmp/kez_message_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

// The result must stay inside its buffer and be terminated there.
void CheckTranslation(std::span<char> result, size_t length) {
    if (length >= result.size() || result[length] != 0 || std::strlen(result.data()) != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::span<const uint8_t> raw(data + 1, size - 1);
    kez::MessageBlock& block = kez::Messages();
    block.Clear();
    if (control & 1) {
        FILE* file = std::fopen(InputPath().c_str(), "wb");
        if (file == nullptr) std::abort();
        if (!raw.empty() && std::fwrite(raw.data(), 1, raw.size(), file) != raw.size()) std::abort();
        std::fclose(file);
        kez::LoadMessageBlock(InputPath().c_str());
    } else if (!block.Decode(raw)) {
        return 0;
    }
    const std::string_view text = block.text();
    if (text.find('\0') != std::string_view::npos) std::abort();

    // Translate the texts whose keys the block holds, and a few that it may not.
    const size_t room = 1 + (control >> 1);
    auto result = std::make_unique<char[]>(room);
    std::span<char> out(result.get(), room);
    static constexpr std::string_view kTexts[] = {"", "LTR", "Install", "Cancel", "Extracting %s", "Next"};
    for (std::string_view t : kTexts) {
        CheckTranslation(out, block.Translate(out, t, "", 's'));
        CheckTranslation(out, block.Translate(out, t, "STARTDLG", '$'));
    }
    // A text that lies inside the result buffer, as callers translate in place.
    const size_t keep = std::min(room - 1, text.size());
    if (keep > 0) std::memcpy(result.get(), text.data(), keep);
    result[keep] = 0;
    CheckTranslation(out, block.Translate(out, std::string_view(result.get(), keep), "", 's'));
    // Every 8-digit key that appears in the block is looked up as such.
    for (size_t p = 0; p + 8 <= text.size() && p < 4096; p++) {
        if (text[p] == '=' && p >= 8) {
            const char* entry = block.FindEntry(text.substr(p - 8, 8));
            if (entry != nullptr && (entry < text.data() || entry >= text.data() + text.size())) std::abort();
        }
    }
    kez::DialogScale("STARTDLG");
    kez::DialogScale("");
    char key[9];
    kez::MessageKey(key, 's', "", text.substr(0, 64));
    if (std::strlen(key) != 8) std::abort();
    block.Clear();
    return 0;
}
