// What a file is, told by its first bytes.
#pragma once

#include <string>

namespace vond::cli {

enum class Kind {
    kCompressed,    // begins with the compressed-file signature
    kLibrary,       // a library header with its signature
    kOther,         // readable, but neither
    kUnreadable,    // can't be opened or read (err says why)
};

struct Sniffed {
    Kind kind;
    int err = 0;            // kUnreadable: a negative code of platform/file.h
};

Sniffed sniff(const std::string& path);

}  // namespace vond::cli
