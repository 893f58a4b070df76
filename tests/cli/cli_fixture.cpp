// The shared helpers of the tool's tests.
#include "tests/cli/cli_test.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "io/file_run.h"

namespace vond::test {

std::vector<std::string> CliTest::names_in(const std::string& sub) const {
    return test::names_in(sub.empty() ? dir.path() : at(sub));
}

// The line number wraps at 97, so longer texts repeat themselves and compress well. The last line
// is cut to give exactly n bytes, and 0 gives an empty string.
std::string text_of(std::size_t n) {
    std::string s;
    for (int line = 0; s.size() < n; ++line) s += "line " + std::to_string(line % 97) + " of the sample text\n";
    s.resize(n);
    return s;
}

// The standard fixes the output of mt19937 for a given seed, so a test can call this again with
// the same arguments to get the bytes it expects.
std::string noise_of(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string raw_library(const std::vector<RawMember>& members) {
    uint8_t head[kLibHeaderSize];
    encode_lib_header(new_lib_header(), head);
    std::string out(reinterpret_cast<const char*>(head), sizeof head);
    for (const RawMember& m : members) {
        tagModuleHeader h{};
        h.cPackType = m.type;
        // The packed size follows the data given, while dwSize is taken as passed, so a test can
        // make the two disagree.
        h.dwPackedSize = static_cast<int32_t>(m.data.size());
        h.dwSize = m.size;
        h.usDate = m.date;
        h.usTime = m.time;
        std::memcpy(h.szFileName, m.name.data(), std::min(m.name.size(), sizeof h.szFileName));
        uint8_t raw[kModuleHeaderSize];
        encode_module_header(h, raw);
        out.append(reinterpret_cast<const char*>(raw), sizeof raw);
        out += m.data;
    }
    return out;
}

std::string compressed_of(const std::string& content) {
    TempDir tmp;
    write_text(tmp / "in", content);
    // EXPECT, as ASSERT needs a function that returns void.
    EXPECT_GT(compress_file((tmp / "in").c_str(), (tmp / "out").c_str()), 0);
    return read_text(tmp / "out");
}

}  // namespace vond::test
