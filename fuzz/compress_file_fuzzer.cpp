// CompressFile then ExpandFile over files, through the shared library's
// exports: the compressed file is the signature and the stream the
// compressor makes in memory, and its length the result; expanded, it gives
// the input back, its length the result; each output carries its input's
// DOS date.  Outputs that may not be written (the input itself, a link to
// it, a FIFO without a reader) are refused and left as they were; inputs
// that can't be opened (missing, a directory) too; /dev/null takes the bytes.
//
// Input: byte 0 the case (bits 0-2 what stands at the output or the input;
// bit 3 bytes after the compressed stream; bit 4 both functions by their
// upper-case names, held to the same answers; bit 7 the rest is a recipe,
// fuzz/recipe.h), byte 1 the input's date, then the data.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "fuzz/recipe.h"
#include "include/vondapi.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vond::fuzz;
using vond::fuzz::Bytes;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "compress_file_fuzzer", what); }

enum Case { kFresh, kLonger, kSameName, kLinkToInput, kDevNull, kFifo, kNoInput, kInputDirectory };

std::time_t date_of(const std::string& path) {
    struct stat st;
    check(stat(path.c_str(), &st) == 0, "stat");
    return st.st_mtim.tv_sec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Case what = static_cast<Case>(data[0] & 7);
    const Bytes in = data[0] & 0x80 ? expand_recipe(data + 2, size - 2) : Bytes(data + 2, data + size);
    // 1970, 1980..2100 in steps, and 2110: dates before and after the DOS
    // range clamp.
    const std::time_t date = data[1] == 0 ? 12345 : data[1] == 255 ? 4450000001 : 315532801 + std::time_t{data[1]} * 15000007;

    const std::string root = work_dir();
    const std::string src = root + "/in.bin", packed = root + "/out.vnd", back = root + "/back.bin";
    std::error_code ec;
    for (const std::string& p : {src, packed, back}) fs::remove_all(p, ec);
    vond::test::write_file(src, in);
    vond::test::set_mtime(src, date);

    std::string out = packed;
    switch (what) {
        case kLonger: vond::test::write_file(packed, Bytes(in.size() + 5000, 'x')); break;
        case kSameName: out = src; break;
        case kLinkToInput: check(symlink("in.bin", packed.c_str()) == 0, "symlink"); break;
        case kDevNull: out = "/dev/null"; break;
        case kFifo: check(mkfifo(packed.c_str(), 0644) == 0, "mkfifo"); break;
        case kNoInput: std::remove(src.c_str()); break;
        case kInputDirectory:
            std::remove(src.c_str());
            fs::create_directory(src);
            break;
        default: break;
    }
    const bool upper = data[0] & 0x10;
    const int32_t r = upper ? COMPRESSFILE(src.c_str(), out.c_str()) : CompressFile(src.c_str(), out.c_str());
    if (what == kNoInput || what == kInputDirectory) {
        check(r == VOND_CANT_OPEN_INPUT, "an input that can't be opened");
        check(!vond::test::exists(packed), "an output made for no input");
        return 0;
    }
    if (what == kSameName || what == kLinkToInput || what == kFifo) {
        check(r == VOND_CANT_CREATE_OUTPUT, "an output that may not be written");
        check(vond::test::read_file(src) == in && date_of(src) == date, "the input changed");
        return 0;
    }
    Bytes file = compressed_file(in);
    check(r == static_cast<int32_t>(file.size()), "CompressFile's result");
    if (what == kDevNull) return 0;
    check(vond::test::read_file(packed) == file, "the compressed file");
    const std::time_t stamp = time_of(dos_of(date));
    check(date_of(packed) == stamp, "the compressed file's date");

    if (data[0] & 8) {                  // bytes after the stream are never read
        const Bytes junk(data + 1, data + std::min<std::size_t>(size, 40));
        file.insert(file.end(), junk.begin(), junk.end());
        vond::test::write_file(packed, file);
        vond::test::set_mtime(packed, stamp);
    }
    const int32_t r2 = upper ? EXPANDFILE(packed.c_str(), back.c_str()) : ExpandFile(packed.c_str(), back.c_str());
    check(r2 == static_cast<int32_t>(in.size()), "ExpandFile's result");
    check(vond::test::read_file(back) == in, "ExpandFile's bytes");
    check(date_of(back) == stamp, "the expanded file's date");
    return 0;
}
