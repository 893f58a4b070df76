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
// and a library: members added one Vond call each, in order, then the file:
//   member: YYYY-MM-DD HH:MM:SS NAME    a file's date, time and name
//   data: HEX                           its contents
//   library: HEX                        the library Vond writes
#include <gtest/gtest.h>

#include <fcntl.h>

#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "engine/comp.h"
#include "engine/decomp.h"
#include "include/vondapi.h"
#include "tests/support/test_files.h"
#include "tests/support/codes.h"

namespace vond::test {
namespace {

// The key: value lines of one block, in their order.
struct Example {
    std::vector<std::pair<std::string, std::string>> lines;
    bool has(const std::string& key) const {
        for (const auto& [k, v] : lines)
            if (k == key) return true;
        return false;
    }
    const std::string& at(const std::string& key) const {
        for (const auto& [k, v] : lines)
            if (k == key) return v;
        throw std::out_of_range("no " + key + " in an example");
    }
};

std::vector<Example> read_examples(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("can't read " + path);
    std::vector<Example> out;
    Example cur;
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (in_block && (cur.has("stream") || cur.has("file") || cur.has("library")))
                out.push_back(cur);
            cur = {};
            in_block = !in_block;
        } else if (in_block && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!cur.lines.empty()) cur.lines.back().second += " " + line;
        } else if (in_block) {
            auto colon = line.find(':');
            if (colon != std::string::npos)
                cur.lines.emplace_back(line.substr(0, colon), line.substr(colon + 1));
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
        if (!ex.has("stream")) continue;
        ++checked;
        const int16_t s = ex.has("min code size") ? int16_t(std::stoi(ex.at("min code size"))) : 8;
        const Bytes data = hex(ex.at("data"));
        SCOPED_TRACE("data: " + to_hex(data));
        Bytes stream, back;
        ASSERT_EQ(run_compress(s, data, stream), 0);
        EXPECT_EQ(to_hex(hex(ex.at("stream"))), to_hex(stream));
        if (ex.has("codes")) {
            EXPECT_EQ(normalised(ex.at("codes")), codes_text(stream));
        }
        EXPECT_EQ(run_expand(hex(ex.at("stream")), back), 0);
        EXPECT_EQ(back, data);
    }
    EXPECT_GE(checked, 1) << "no code-stream example found in " << VOND_FORMAT_DOC;
}

TEST_F(FormatDoc, CompressedFilesAreWhatCompressFileWrites) {
    TempDir dir;
    const std::string in = dir / "in", vz = dir / "in.vz", out = dir / "out";
    int checked = 0;
    for (const Example& ex : examples) {
        if (!ex.has("file")) continue;
        ++checked;
        const Bytes data = hex(ex.at("data")), file = hex(ex.at("file"));
        SCOPED_TRACE("data: " + to_hex(data));
        write_file(in, data);
        EXPECT_EQ(CompressFile(in.c_str(), vz.c_str()), int32_t(file.size()));
        EXPECT_EQ(to_hex(file), to_hex(read_file(vz)));
        EXPECT_EQ(ExpandFile(vz.c_str(), out.c_str()), int32_t(data.size()));
        EXPECT_EQ(read_file(out), data);
    }
    EXPECT_GE(checked, 1) << "no compressed-file example found in " << VOND_FORMAT_DOC;
}

// The local time of "YYYY-MM-DD HH:MM:SS" as seconds: a member's DOS date and
// time are the file's local modification time.
time_t local_time(const std::string& date, const std::string& time) {
    std::tm t{};
    std::istringstream in(date + " " + time);
    in >> std::get_time(&t, "%Y-%m-%d %H:%M:%S");
    if (in.fail()) throw std::runtime_error("bad date " + date + " " + time);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(FormatDoc, LibrariesAreWhatVondWrites) {
    int checked = 0;
    for (const Example& ex : examples) {
        if (!ex.has("library")) continue;
        ++checked;
        TempDir dir;
        const std::string lib = dir / "example.vnd";
        for (size_t i = 0; i + 1 < ex.lines.size(); ++i) {
            if (ex.lines[i].first != "member") continue;
            ASSERT_EQ(ex.lines[i + 1].first, "data") << "a member: line needs its data: line";
            std::istringstream words(ex.lines[i].second);
            std::string date, time, name;
            words >> date >> time >> name;
            const std::string path = dir / name;
            write_file(path, hex(ex.lines[i + 1].second));
            set_mtime(path, local_time(date, time));
            const char* names[] = {path.c_str(), nullptr};
            ASSERT_EQ(Vond(VOND_ADD, lib.c_str(), reinterpret_cast<intptr_t>(names)), 0) << name;
        }
        EXPECT_EQ(to_hex(hex(ex.at("library"))), to_hex(read_file(lib)));
    }
    EXPECT_GE(checked, 1) << "no library example found in " << VOND_FORMAT_DOC;
}

}  // namespace
}  // namespace vond::test
