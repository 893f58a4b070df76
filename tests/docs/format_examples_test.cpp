// Checks the worked examples of docs/format.md against the code: every hex
// dump there must be what the compressor writes for the data beside it, and
// must expand back to that data.  A failure prints the bytes the code gives.
//
// An example is a fenced block of "key: value" lines (a line that begins with
// blanks continues the value before it):
//   min code size: S      (default 8)
//   data: HEX             the input
//   codes: C/W C/W ...    the codes of the stream with their widths
//   stream: HEX           the code stream LZCompress writes for data
//   file: HEX             the compressed file CompressFile writes for data
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/comp.h"
#include "engine/decomp.h"
#include "include/vondapi.h"
#include "tests/support/codes.h"

namespace vond::test {
namespace {

using Example = std::map<std::string, std::string>;

std::vector<Example> read_examples(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("can't read " + path);
    std::vector<Example> out;
    Example cur;
    std::string line, key;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (in_block && (cur.count("stream") || cur.count("file"))) out.push_back(cur);
            cur.clear();
            key.clear();
            in_block = !in_block;
        } else if (in_block && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!key.empty()) cur[key] += " " + line;
        } else if (in_block) {
            auto colon = line.find(':');
            key = colon == std::string::npos ? "" : line.substr(0, colon);
            if (!key.empty()) cur[key] = line.substr(colon + 1);
        }
    }
    return out;
}

std::string to_hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t v : b) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 15]);
    }
    return out;
}

std::string codes_text(const Bytes& stream) {
    std::string out;
    for (const CodeAt& c : codes_of(stream)) {
        if (!out.empty()) out.push_back(' ');
        out.append(std::to_string(c.code)).append("/").append(std::to_string(c.width));
    }
    return out;
}

std::string normalised(const std::string& s) {
    std::istringstream words(s);
    std::string w, out;
    while (words >> w) {
        if (!out.empty()) out.push_back(' ');
        out.append(w);
    }
    return out;
}

int16_t run_compress(int16_t s, const Bytes& data, Bytes& out) {
    MemSource src{data};
    MemSink sink;
    int16_t rc = LZCompress(s, src.as_source(), sink.as_sink());
    out = sink.data;
    return rc;
}

int16_t run_expand(const Bytes& stream, Bytes& out) {
    MemSource src{stream};
    MemSink sink;
    int16_t rc = LZDecompress(src.as_source(), sink.as_sink());
    out = sink.data;
    return rc;
}

class FormatDoc : public ::testing::Test {
protected:
    std::vector<Example> examples = read_examples(VOND_FORMAT_DOC);
};

TEST_F(FormatDoc, CodeStreamsAreWhatTheEngineWrites) {
    int checked = 0;
    for (const Example& ex : examples) {
        if (!ex.count("stream")) continue;
        ++checked;
        const int16_t s = ex.count("min code size") ? int16_t(std::stoi(ex.at("min code size"))) : 8;
        const Bytes data = hex(ex.at("data"));
        SCOPED_TRACE("data: " + to_hex(data));
        Bytes stream, back;
        ASSERT_EQ(run_compress(s, data, stream), 0);
        EXPECT_EQ(to_hex(hex(ex.at("stream"))), to_hex(stream));
        if (ex.count("codes")) {
            EXPECT_EQ(normalised(ex.at("codes")), codes_text(stream));
        }
        EXPECT_EQ(run_expand(hex(ex.at("stream")), back), 0);
        EXPECT_EQ(back, data);
    }
    EXPECT_GE(checked, 1) << "no code-stream example found in " << VOND_FORMAT_DOC;
}

TEST_F(FormatDoc, CompressedFilesAreWhatCompressFileWrites) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "vond.docs.XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    const std::string in = dir + "/in", vz = dir + "/in.vz", out = dir + "/out";
    int checked = 0;
    for (const Example& ex : examples) {
        if (!ex.count("file")) continue;
        ++checked;
        const Bytes data = hex(ex.at("data")), file = hex(ex.at("file"));
        SCOPED_TRACE("data: " + to_hex(data));
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                  std::streamsize(data.size()));
        EXPECT_EQ(CompressFile(in.c_str(), vz.c_str()), int32_t(file.size()));
        std::ifstream got(vz, std::ios::binary);
        const Bytes written{std::istreambuf_iterator<char>(got), {}};
        EXPECT_EQ(to_hex(file), to_hex(written));
        EXPECT_EQ(ExpandFile(vz.c_str(), out.c_str()), int32_t(data.size()));
        std::ifstream back(out, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), data);
    }
    fs::remove_all(dir);
    EXPECT_GE(checked, 1) << "no compressed-file example found in " << VOND_FORMAT_DOC;
}

}  // namespace
}  // namespace vond::test
