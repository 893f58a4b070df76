// A compressed file looked through: expanded to nowhere, so that its
// expanded size and what follows its stream are known.  For test and list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dostime.h"

namespace vond::cli {

struct CompressedProbe {
    int error = 0;          // the file could not be opened or read, or changed meanwhile: a negative
                            // code of platform/file.h
    bool corrupt = false;   // its stream does not stand for a whole file: `why` says how
    const char* why = "";
    int32_t size = 0;       // the bytes it expands to
    int64_t length = 0;     // the file's own length
    int64_t trailing = 0;   // bytes after the end of its stream
    platform::DosStamp stamp{};   // its modification time, as a member would carry it
};

// Expands the compressed file at `path` into the null device, once.
CompressedProbe probe_compressed(const std::string& path);

}  // namespace vond::cli
