// The file blocks of an archive read back by name, with the fields that say how an
// entry was stored (host, attributes, flags, sizes, method).
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "archive/archive_reader.h"
#include "archive/block_format.h"

namespace kez::testing_support {

struct Header {
    uint8_t hostOS = 0;
    uint32_t attributes = 0;
    uint16_t flags = 0;
    int64_t unpSize = 0;
    int64_t packSize = 0;
    uint8_t method = 0;
    uint32_t fileTime = 0;  // the DOS modification time as stored
    TimeRecord mtime{};     // the modification time with the extended remainder
    std::u16string wideName;
    std::string name;
};

// The file blocks of an archive by name (16-bit name where there is one, as UTF-8 with
// unpaired surrogates shown as \xHH of the byte they stand for).
inline std::map<std::string, Header> ReadHeaders(const std::filesystem::path& path) {
    std::map<std::string, Header> headers;
    ArchiveReader reader;
    if (!reader.Open(path.string().c_str()) || !reader.LocateArchive(false)) return headers;
    for (int guard = 0; guard < 10000 && reader.ReadBlock() != 0; guard++) {
        if (reader.currentBlockType == kBlockFile) {
            const FileEntry& e = reader.fileBlock;
            Header h;
            h.hostOS = e.hostOS;
            h.attributes = e.attributes;
            h.flags = e.flags;
            h.unpSize = e.unpSize;
            h.packSize = e.packSize;
            h.method = e.method;
            h.fileTime = e.fileTime;
            h.mtime = e.mtime;
            h.name = e.name;
            for (size_t i = 0; e.wideName[i] != 0; i++) h.wideName += e.wideName[i];
            std::string key;
            const std::u16string& n = h.wideName.empty() ? std::u16string(h.name.begin(), h.name.end()) : h.wideName;
            for (char16_t c : n) {
                if (c >= 0xDC80 && c <= 0xDCFF) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c - 0xDC00));
                    key += hex;
                } else if (c < 0x80) {
                    key += char(c);
                } else {
                    key += '?';
                }
            }
            headers[key] = h;
        }
        reader.SeekToNextBlock();
    }
    return headers;
}

}  // namespace kez::testing_support
