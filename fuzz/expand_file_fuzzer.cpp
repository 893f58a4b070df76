// ExpandFile over arbitrary file contents: it must end, never report that it
// couldn't open files that exist, write exactly the bytes it counts, and agree
// with the in-memory decoder on every input behind a good signature.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/decomp_run.h"
#include "include/vondapi.h"
#include "io/file_run.h"
#include "tests/support/streams.h"
#include "fuzz/work_dir.h"

namespace {

using vond::fuzz::work_dir;

std::vector<uint8_t> read_back(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = work_dir() + "/in.vnd";
    const std::string out = work_dir() + "/out.bin";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!f) std::abort();
    }

    const int32_t r = vond::expand_file(in.c_str(), out.c_str());
    if (r < -1) __builtin_trap();                       // both files were there to open

    const bool signed_ok = size >= VOND_SIG_LEN && std::memcmp(data, VOND_SIG, VOND_SIG_LEN) == 0;
    if (!signed_ok && r != -1) __builtin_trap();
    if (signed_ok) {
        vond::test::MemSource src{data + VOND_SIG_LEN, size - VOND_SIG_LEN};
        vond::test::MemSink mem;
        const int16_t st = vond::lz_decompress(src, mem, vond::heap_memory());
        if ((st == vond::kLzOk) != (r >= 0)) __builtin_trap();
        if (r >= 0 && (static_cast<size_t>(r) != mem.data.size() || read_back(out) != mem.data))
            __builtin_trap();
    }

    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
