// The C interface as a host calls it, through the shared library's exports.
// CompressData and ExpandData over host routines that may return values
// outside the bytes (0x0100..0x7FFF, 0x8000..0xFFFE) at a chosen call, or
// stop at a chosen call: the result, the bytes the host got and how far
// each routine was called are held against the engine run in memory.
// Vond's table of contents against the target's own walk and the core's
// table, past the 32767 members it can count; and Vond's updates and
// extraction against the core's calls with Vond's options.
//
// Input: byte 0 what runs (bit 0 CompressData, 1 ExpandData, 2 the table,
// 3 the updates and extraction; bits 4-5: headers of zeros after the
// library, to just below, at and just above the count's limit; bit 6 every
// call by its upper-case name, held to the same answers; bit 7 the first
// allocation in each update and extraction fails); bytes 1-4
// the source's odd value (call index, kind, value); bytes 5-7 the sink's
// stop (call index, status); then the data.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/alloc_faults.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "include/vondapi.h"
#include "library/vond.h"
#include "tests/support/streams.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vond::fuzz;
using vond::fuzz::Bytes;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "capi_fuzzer", what); }

// The functions by their own or their upper-case names, as the input says.
bool g_upper = false;

int32_t compress_call(INPUTPROC get, OUTPUTPROC put) { return g_upper ? COMPRESSDATA(get, put) : CompressData(get, put); }
int32_t expand_call(INPUTPROC get, OUTPUTPROC put) { return g_upper ? EXPANDDATA(get, put) : ExpandData(get, put); }
int16_t vond_entry(uint16_t code, const char* lib, intptr_t lParam) {
    return g_upper ? VOND(code, lib, lParam) : static_cast<int16_t>(Vond(code, lib, lParam));
}

// The host's routines.  Plain functions, as a host has: their state is the
// process's.
struct Host {
    const uint8_t* data = nullptr;
    std::size_t size = 0, pos = 0;
    std::size_t gets = 0, gets_after_end = 0;
    bool ended = false;
    std::size_t odd_at = SIZE_MAX;      // the call that returns odd_value
    uint16_t odd_value = 0;
    Bytes got;                          // every byte put was called with
    std::size_t puts_after_stop = 0;
    bool stopped = false;
    std::size_t stop_at = SIZE_MAX;     // the put call that returns stop_value
    uint16_t stop_value = 0;
} g_host;

uint16_t host_get() {
    Host& h = g_host;
    if (h.ended) ++h.gets_after_end;
    const std::size_t call = h.gets++;
    uint16_t v;
    if (call == h.odd_at) v = h.odd_value;
    else if (h.pos < h.size) v = h.data[h.pos++];
    else v = 0xFFFF;
    if (v > 0xFF) h.ended = true;
    return v;
}

uint16_t host_put(uint16_t c) {
    Host& h = g_host;
    check(c <= 0xFF, "a byte above 255 put");
    if (h.stopped) ++h.puts_after_stop;
    const std::size_t call = h.got.size();
    h.got.push_back(static_cast<uint8_t>(c));
    if (call == h.stop_at) {
        h.stopped = true;
        return h.stop_value;
    }
    return 0;
}

void reset_host(const Bytes& in, const uint8_t* c) {
    g_host = Host{};
    g_host.data = in.data();
    g_host.size = in.size();
    const std::size_t odd_at = c[1] | std::size_t{c[2]} << 8;
    switch (c[3] % 3) {
        case 1: g_host.odd_at = odd_at, g_host.odd_value = static_cast<uint16_t>(0x0100 + c[4] * 0x7EFF / 255); break;
        case 2: g_host.odd_at = odd_at, g_host.odd_value = static_cast<uint16_t>(0x8000 + c[4] * 0x7FFE / 255); break;
        default: break;
    }
    if (c[7] != 0) {
        g_host.stop_at = c[5] | std::size_t{c[6]} << 8;
        g_host.stop_value = c[7];
    }
}

bool starts_with(const Bytes& whole, const Bytes& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A run that ended early by the host's doing: the result is a failure, no
// routine was called again after it ended the run, and the bytes put are
// the clean run's first ones.
void check_cut_short(int32_t r, const Bytes& clean) {
    check(r == VOND_FAILED, "a run the host ended did not fail");
    check(g_host.gets_after_end == 0 && g_host.puts_after_stop == 0, "a routine called after it ended the run");
    check(starts_with(clean, g_host.got), "the bytes put before the end differ");
}

void compress_data(const Bytes& in, const uint8_t* c) {
    const Bytes stream = compress_bytes(in);
    reset_host(in, c);
    const int32_t r = compress_call(host_get, host_put);
    // The clean run reads every byte and the end, and puts the stream.
    const bool odd = g_host.odd_at <= in.size(), stop = g_host.stop_at < stream.size();
    if (!odd && !stop) {
        check(r == static_cast<int32_t>(stream.size()) && g_host.got == stream, "CompressData's stream");
        check(g_host.gets == in.size() + 1 && g_host.gets_after_end == 0, "CompressData read past the end");
        // And back.
        constexpr uint8_t kClean[8] = {};
        reset_host(stream, kClean);
        check(expand_call(host_get, host_put) == static_cast<int32_t>(in.size()) && g_host.got == in,
              "ExpandData of CompressData's stream");
        return;
    }
    check_cut_short(r, stream);
    if (!stop) check(g_host.gets == g_host.odd_at + 1, "CompressData read on after an odd value");
    if (!odd) check(g_host.got.size() == g_host.stop_at + 1, "CompressData put on after a stop");
}

void expand_data(const Bytes& in, const uint8_t* c) {
    vond::test::MemSource src{in.data(), in.size()};
    vond::test::MemSink sink;
    const int16_t st = vond::lz_decompress(src, sink, vond::heap_memory());
    reset_host(in, c);
    const int32_t r = expand_call(host_get, host_put);
    const bool odd = g_host.odd_at < src.calls, stop = g_host.stop_at < sink.data.size();
    if (!odd && !stop) {
        check(r == (st == vond::kLzOk ? static_cast<int32_t>(sink.data.size()) : VOND_FAILED), "ExpandData's result");
        check(g_host.got == sink.data, "ExpandData's bytes");
        check(g_host.gets == src.calls && g_host.gets_after_end == 0, "ExpandData read past its stream");
        return;
    }
    check_cut_short(r, sink.data);
    if (!stop) check(g_host.gets == g_host.odd_at + 1, "ExpandData read on after an odd value");
    if (!odd) check(g_host.got.size() == g_host.stop_at + 1, "ExpandData put on after a stop");
}

// ------------------------------------------------------------- libraries --

int16_t vond_call(uint16_t code, const std::string& lib, const std::vector<std::string>& names) {
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    return vond_entry(code, lib.c_str(), reinterpret_cast<intptr_t>(list.data()));
}

void table(const std::string& lib, const Bytes& bytes) {
    VOND_HGLOBAL h = 0xBEEF;
    const int16_t n = vond_entry(VOND_TABLE_OF_CONTENTS, lib.c_str(), reinterpret_cast<intptr_t>(&h));
    check(vond_entry(VOND_TABLE_OF_CONTENTS, lib.c_str(), 0) == n, "the table's count without a block");
    std::vector<vond::tagModuleHeader> core;
    const int32_t m = vond::lib_table_of_contents(lib.c_str(), core);
    const Walk w = walk_library(bytes.data(), bytes.size());
    if (!w.library) {
        check(n == VOND_ERR_NOT_LIBRARY && m == VOND_ERR_NOT_LIBRARY, "the table of no library");
        return;
    }
    Bytes want;
    for (const Entry& e : w.entries)
        if (e.kind != Entry::kNegativePacked)
            for (uint32_t i = 0; i < e.run; ++i) want.insert(want.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.at), bytes.begin() + static_cast<std::ptrdiff_t>(e.at + kHead));
    const std::size_t count = want.size() / kHead;
    check(m == static_cast<int32_t>(count), "the core's table count");
    if (count > 32767) {
        check(n == VOND_ERR_NO_MEMORY && h == 0, "a table past 32767 members");
        return;
    }
    check(n == static_cast<int16_t>(count) && h != 0, "the table's count");
    check(GlobalSize(h) == want.size(), "the table's block size");
    const void* block = GlobalLock(h);
    check(block != nullptr && (want.empty() || std::memcmp(block, want.data(), want.size()) == 0), "the table's block");
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t raw[kHead];
        const vond::tagModuleHeader& c = core[i];
        Head mine;
        mine.type = static_cast<uint8_t>(c.cPackType);
        mine.packed = c.dwPackedSize;
        mine.size = c.dwSize;
        mine.date = c.usDate;
        mine.time = c.usTime;
        std::memcpy(mine.name, c.szFileName, kName);
        encode_head(mine, raw);
        check(std::memcmp(raw, want.data() + i * kHead, kHead) == 0, "the core's table header");
    }
    check(GlobalUnlock(h) == 0, "the block stays locked");
    check(GlobalFree(h) == 0, "the block was not freed");
}

// Vond is the core with its options: the current directory, exact names,
// replace, one worker, no hooks.
void updates(const std::string& root, const Bytes& bytes, const Bytes& file, bool no_memory) {
    const std::string a = root + "/a.vnd", b = root + "/b.vnd", in_vond = root + "/vond", in_core = root + "/core";
    std::error_code ec;
    fs::remove_all(in_vond, ec);
    fs::remove_all(in_core, ec);
    fs::create_directories(in_vond);
    fs::create_directories(in_core);
    std::vector<std::string> names;
    const Walk w = walk_library(bytes.data(), bytes.size());
    for (const Entry& e : w.entries)
        if (e.kind == Entry::kMember) names.push_back(e.name);
    names.push_back("x.bin");
    const int core_dir = open(in_core.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(core_dir >= 0, "open a folder");
    vond::LibOptions o;
    o.dir_fd = core_dir;
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(back >= 0 && chdir(in_vond.c_str()) == 0, "chdir");
    for (const uint16_t code : std::initializer_list<uint16_t>{VOND_EXTRACT, VOND_DELETE, VOND_ADD, 4}) {
        vond::test::write_file(a, bytes);
        vond::test::write_file(b, bytes);
        for (const std::string& dir : {in_vond, in_core}) {
            vond::test::write_file(dir + "/x.bin", file);
            vond::test::set_mtime(dir + "/x.bin", 1300000000);
        }
        const int16_t by_vond = vond_call(code, a, code == VOND_ADD ? std::vector<std::string>{"x.bin"} : names);
        int16_t by_core = 0;
        if (code == VOND_EXTRACT) by_core = vond::lib_extract(b.c_str(), names, o).result;
        if (code == VOND_DELETE) by_core = vond::lib_delete(b.c_str(), names, o).result;
        if (code == VOND_ADD) by_core = vond::lib_add(b.c_str(), {"x.bin"}, o).result;
        check(by_vond == by_core, "Vond's result is not the core's");
        check(vond::test::read_file(a) == vond::test::read_file(b), "Vond's library is not the core's");
        for (const std::string& n : vond::test::names_in(in_core))
            check(vond::test::read_file(in_vond + "/" + n) == vond::test::read_file(in_core + "/" + n),
                  "Vond's file is not the core's");
        check(vond::test::names_in(in_vond) == vond::test::names_in(in_core), "Vond's files are not the core's");
    }
    if (no_memory) {
        // Out of memory at once: each operation's own failure, and nothing
        // done, neither to the library nor in the folder.
        for (const uint16_t code : std::initializer_list<uint16_t>{VOND_EXTRACT, VOND_DELETE, VOND_ADD}) {
            vond::test::write_file(a, bytes);
            fs::remove_all(in_vond, ec);
            fs::create_directories(in_vond);
            const std::vector<std::string> list = code == VOND_ADD ? std::vector<std::string>{"x.bin"} : names;
            std::vector<const char*> ptrs;
            for (const std::string& n : list) ptrs.push_back(n.c_str());
            ptrs.push_back(nullptr);
            // The host's allocator, which the library's operator new is,
            // fails the first allocation of any thread.
            alloc_faults::arm(alloc_faults::Kind::kAlloc, 1, true);
            const int16_t r = vond_entry(code, a.c_str(), reinterpret_cast<intptr_t>(ptrs.data()));
            const bool failed = alloc_faults::fired();
            alloc_faults::disarm();
            check(failed, "no allocation made");
            check(r == (code == VOND_EXTRACT ? VOND_EXTRACT_FAILED : VOND_ERR_FATAL), "an operation without memory");
            check(vond::test::read_file(a) == bytes, "an operation without memory changed the library");
            check(vond::test::names_in(in_vond).empty(), "an operation without memory made a file");
        }
    }
    check(vond_call(VOND_ADD, a, {}) == 0 && vond::test::read_file(a) == bytes, "an empty list did something");
    check(fchdir(back) == 0, "chdir back");
    close(back);
    close(core_dir);
}

}  // namespace


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_initialize();
    // The module's start and end, and the version it was built as.
    check(WEP(0) == 1 && WEP(1) == 1, "WEP");
    check(VondVersion() == VONDAPI_VERSION, "the library's version is not the header's");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t c[8] = {};
    std::memcpy(c, data, std::min<std::size_t>(size, sizeof c));
    const Bytes in(data + std::min<std::size_t>(size, sizeof c), data + size);
    g_upper = c[0] & 0x40;
    if (c[0] & 1) compress_data(in, c);
    if (c[0] & 2) expand_data(in, c);
    if (c[0] & 12) {
        const std::string root = work_dir(), lib = root + "/lib.vnd";
        Bytes bytes = in;
        const Walk w = walk_library(bytes.data(), bytes.size());
        if (const int zeros = c[0] >> 4 & 3; zeros && w.library && w.cut == 0 &&
                                                (w.entries.empty() || !w.entries.back().ends())) {
            std::size_t count = 0;
            for (const Entry& e : w.entries) count += e.run;
            const std::size_t want = 32765 + static_cast<std::size_t>(zeros);   // 32766, 32767, 32768
            if (count < want) bytes.insert(bytes.end(), (want - count) * kHead, 0);
        }
        vond::test::write_file(lib, bytes);
        if (c[0] & 4) table(lib, bytes);
        if (c[0] & 8) updates(root, bytes, in, c[0] & 0x80);
        std::remove(lib.c_str());
        check(vond_entry(VOND_TABLE_OF_CONTENTS, lib.c_str(), 0) == VOND_ERR_CANT_OPEN, "the table of no file");
    }
    return 0;
}
