/*
 * Checks the pieces of a self-extracting file before they are joined. A module must be a Windows
 * or Linux executable of the kezsfx kind that carries no archive yet. A message block must have
 * the form the module reads. The archive comment is prepared, with a choice between 8-bit and
 * UTF-16 storage. The checks return false with a short reason in `error` for the user;
 * PrepareComment relies on IsValidUtf8 to pick the form.
 */
#include "writer/sfx_parts.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/block_format.h"
#include "platform/charset.h"

namespace kez {

namespace {

bool Contains(std::span<const uint8_t> data, std::span<const uint8_t> what) {
    // std::search finds an empty `what` at the start, so an empty pattern counts as contained.
    return std::search(data.begin(), data.end(), what.begin(), what.end()) != data.end();
}

bool Contains(std::span<const uint8_t> data, std::string_view what) {
    return Contains(data, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(what.data()), what.size()));
}

uint32_t Get32(std::span<const uint8_t> data, size_t at) {
    // Reads little-endian; the caller keeps at + 3 inside the data.
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

bool IsHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool CheckModule(std::span<const uint8_t> module, std::string& error) {
    bool executable = false;
    if (module.size() >= 0x40 && module[0] == 'M' && module[1] == 'Z') {
        // The 32-bit value at 0x3C gives the offset of the PE header, which must lie inside the
        // module and start with "PE" and two zero bytes.
        const uint32_t pe = Get32(module, 0x3C);
        executable = pe + 4 <= module.size() && module[pe] == 'P' && module[pe + 1] == 'E' && module[pe + 2] == 0 &&
                     module[pe + 3] == 0;
    } else if (module.size() >= 4 && module[0] == 0x7F && module[1] == 'E' && module[2] == 'L' && module[3] == 'F') {
        executable = true;
    }
    if (!executable) {
        error = "is not an executable (neither a Windows nor a Linux program)";
        return false;
    }
    // The module names itself to the programs it starts through this variable.
    if (!Contains(module, "sfxname")) {
        error = "is an executable but not a self-extracting module of kezsfx";
        return false;
    }
    uint8_t signature[kSignatureSize];
    MakeSignature(signature);
    // Only the first 6 bytes of the signature are searched for; finding them means an archive is
    // already appended.
    if (Contains(module, std::span<const uint8_t>(signature, 6))) {
        error = "already carries an archive (give the module itself, not a self-extracting file)";
        return false;
    }
    return true;
}

bool CheckMessageBlock(std::span<const uint8_t> block, std::string& error) {
    uint8_t markerBytes[kMessageMarkerSize];
    MakeMessageMarker(markerBytes);
    const std::string marker(markerBytes, markerBytes + kMessageMarkerSize);
    if (block.size() < marker.size() || std::memcmp(block.data(), marker.data(), marker.size()) != 0) {
        error = "does not start with the marker line \"" + marker + "\"";
        return false;
    }
    if (block.size() > 65536) {
        error = "is larger than 65536 bytes (the module reads no more)";
        return false;
    }
    if (std::find(block.begin(), block.end(), uint8_t{0}) != block.end()) {
        error = "holds a zero byte (the module stops reading there)";
        return false;
    }
    uint8_t signature[kSignatureSize];
    MakeSignature(signature);
    if (Contains(block, std::span<const uint8_t>(signature, 6))) {
        error = "holds the archive signature (the module would stop looking there)";
        return false;
    }
    size_t lineNumber = 0;
    size_t i = 0;
    while (i < block.size()) {
        size_t end = i;
        while (end < block.size() && block[end] != '\n' && block[end] != '\r') end++;
        lineNumber++;
        const std::span<const uint8_t> line = block.subspan(i, end - i);
        // A line counts as an entry only when 8 hex digits stand before an '=' at index 8; other
        // lines pass unchecked.
        bool looksLikeEntry = line.size() >= 9 && line[8] == '=';
        for (size_t k = 0; looksLikeEntry && k < 8; k++) looksLikeEntry = IsHex(line[k]);
        if (looksLikeEntry) {
            for (size_t k = 0; k < 8; k++) {
                if (line[k] >= 'A' && line[k] <= 'F') {
                    error = "line " + std::to_string(lineNumber) + ": the key must be written in lowercase";
                    return false;
                }
            }
            // Eleven bytes is the shortest entry: 8 digits, '=' and two quotes, as in 0000001a="".
            if (line.size() < 11 || line[9] != '"' || line.back() != '"') {
                error = "line " + std::to_string(lineNumber) + ": the text must stand in double quotes after \"=\"";
                return false;
            }
        }
        // A carriage return and a line feed end one line together.
        if (end < block.size() && block[end] == '\r' && end + 1 < block.size() && block[end + 1] == '\n') end++;
        // Steps past the terminator, so "a\r\nb" counts as two lines and "a\r\rb" as three.
        i = end + 1;
    }
    return true;
}

bool IsValidUtf8(std::span<const uint8_t> text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = text[i];
        size_t len = 0;
        uint32_t cp = 0, minimum = 0;
        // Leads C0, C1 and F5..FF are refused outright, and `minimum` rejects overlong forms: E0
        // 80 80 decodes to 0, which is below 0x800.
        if (lead < 0x80) {
            i++;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2, cp = lead & 0x1Fu, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3, cp = lead & 0x0Fu, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4, cp = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; k++) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (text[i + k] & 0x3Fu);
        }
        // Surrogate halves and values past 0x10FFFF, which F4 leads can reach, are refused.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::vector<uint8_t> PrepareComment(std::span<const uint8_t> text, bool& utf16, std::string& warning) {
    warning.clear();
    // Text opening with FF FE is taken as UTF-16 little-endian. It is returned without those two
    // bytes and without any check, whatever `utf16` asked for.
    if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
        utf16 = true;
        return {text.begin() + 2, text.end()};
    }
    // `utf16` comes in as the caller's choice and leaves as the form of the bytes returned.
    bool marked = false;
    if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        text = text.subspan(3);
        marked = true;
    }
    const bool beyondAscii = std::any_of(text.begin(), text.end(), [](uint8_t c) { return c >= 0x80; });
    // Text beyond ASCII that is valid UTF-8 or carries the EF BB BF mark forces UTF-16; pure ASCII
    // keeps the caller's choice.
    if (beyondAscii && !marked && !IsValidUtf8(text)) {
        // Some 8-bit code page: the module shows it in the system's code page.
        warning = "the comment file is neither UTF-8 nor marked with a byte-order mark; it is stored as it is "
                  "and shown in the code page of the system that runs the module";
        // When UTF-16 was asked for anyway, the unchecked bytes go on to the conversion below.
        if (!utf16) return {text.begin(), text.end()};
    } else if (beyondAscii) {
        utf16 = true;
    }
    if (!utf16) return {text.begin(), text.end()};
    std::string utf8(text.begin(), text.end());
    // One unit per input byte plus a terminator is enough, since UTF-8 never needs fewer bytes
    // than UTF-16 needs units: "é" takes 2 bytes and 1 unit.
    std::vector<char16_t> wide(utf8.size() + 1);
    Utf8ToWide(utf8.c_str(), wide);
    std::vector<uint8_t> out;
    // Stops at the first zero unit and writes each unit low byte first.
    for (size_t i = 0; wide[i] != 0; i++) {
        out.push_back(static_cast<uint8_t>(wide[i] & 0xFF));
        out.push_back(static_cast<uint8_t>(wide[i] >> 8));
    }
    return out;
}

}  // namespace kez
