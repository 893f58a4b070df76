// What the tool's end-to-end tests share: a scratch directory with files of
// known content and date, the binary run in it, and libraries built byte by
// byte where a test needs one that the tool would never write.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "library/vond.h"
#include "tests/cli/vond_process.h"
#include "tests/support/test_files.h"

namespace vond::test {

// 2001-02-03 04:05:06 UTC: any fixed moment after 1980 does.
inline constexpr std::time_t kStamp = 981173106;

class CliTest : public ::testing::Test {
protected:
    TempDir dir;

    std::string at(const std::string& name) const { return dir / name; }

    void put(const std::string& name, const std::string& content, std::time_t mtime = kStamp) {
        write_text(at(name), content);
        set_mtime(at(name), mtime);
    }
    std::string get(const std::string& name) const { return read_text(at(name)); }
    Ran run(const std::vector<std::string>& args, const std::string& input = "") const {
        return vond(dir.path(), args, input);
    }
    // The names in a directory of the scratch tree, sorted ("" the top).
    std::vector<std::string> names_in(const std::string& sub = "") const;
};

// Text that compresses well, and bytes that don't.
std::string text_of(std::size_t n);
std::string noise_of(std::size_t n, unsigned seed = 1);

// One member of a hand-made library.
struct RawMember {
    char type;
    std::string name;          // up to 13 bytes; shorter names are zero-padded
    std::string data;          // the member's data bytes as stored
    int32_t size;              // dwSize as written
    uint16_t date = 0x2A43, time = 0x20A3;   // 2001-02-03 04:05:06
};

// The library header of a new library, then each member's header and data.
std::string raw_library(const std::vector<RawMember>& members);

// The compressed file of `content`, as the file functions write it.
std::string compressed_of(const std::string& content);

}  // namespace vond::test
