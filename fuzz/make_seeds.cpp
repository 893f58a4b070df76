// The seeds the targets start from where hand-written bytes can't say what
// they are: streams and files that expand past the decoder's 1 MiB buffer
// (2 MiB of zeros; a pattern, 1.2 MiB of zeros and the pattern again; 3,000
// random bytes, 1.1 MiB of zeros and the same 3,000; "ab" 600,000 times),
// 5,000 varied bytes that fill the compressor's table, the same as recipes
// (fuzz/recipe.h) for the targets that compress, and libraries with every
// kind of member and damage under a few choices of the control bytes.
//   fuzz_seeds DIR   writes DIR/<target>/<seed>
// Every seed is small; the large inputs exist only while a target runs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/lib_model.h"
#include "fuzz/library_input.h"
#include "fuzz/library_mutator.h"
#include "fuzz/recipe.h"
#include "tests/support/streams.h"
#include "tests/support/test_files.h"

namespace {

using namespace vond::fuzz;
using vond::fuzz::Bytes;

std::string g_dir;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string dir = g_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    vond::test::write_file(dir + "/" + name, bytes);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Strings joined by appending (GCC 12 warns falsely on chains of operator+).
std::string join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
}

// The large inputs, each as its bytes and as a recipe of them.
struct Large {
    std::string name;
    Bytes recipe;
};

std::vector<Large> large_inputs() {
    const Bytes random = vond::test::make_data(3000, 7, 256, 0);
    const Bytes pattern = vond::test::make_data(2000, 3, 64, 60);
    auto chunks = [](const Bytes& b) {      // a recipe that gives b once
        Bytes r;
        for (std::size_t i = 0; i < b.size(); i += 255)
            recipe_chunk(r, Bytes(b.begin() + static_cast<std::ptrdiff_t>(i),
                                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), i + 255))), 1);
        return r;
    };
    std::vector<Large> l;
    Bytes r;
    recipe_chunk(r, {0}, 2u << 20);
    l.push_back({"zeros_2m", r});
    r = chunks(pattern);
    recipe_chunk(r, {0}, 1258291);
    r = cat({r, chunks(pattern)});
    l.push_back({"pattern_zeros_pattern", r});
    r = chunks(random);
    recipe_chunk(r, {0}, 1153434);
    r = cat({r, chunks(random)});
    l.push_back({"random_zeros_random", r});
    r.clear();
    recipe_chunk(r, text("ab"), 600000);
    l.push_back({"ab_600k", r});
    return l;
}

// 5,000 varied bytes: every string new, so the table fills and the
// compressor clears it.
Bytes varied() { return vond::test::make_data(5000, 12345, 256, 0); }

void stream_seeds() {
    for (const Large& l : large_inputs()) {
        const Bytes in = expand_recipe(l.recipe.data(), l.recipe.size());
        seed("decompress_fuzzer", l.name, compress_bytes(in));
        seed("expand_file_fuzzer", join({l.name, ".vnd"}), cat({{0, 0}, compressed_file(in)}));
        seed("expand_file_fuzzer", join({l.name, "_fd.vnd"}), cat({{0x01, 0}, compressed_file(in)}));   // by descriptor
        seed("roundtrip_fuzzer", l.name, cat({{0x86}, l.recipe}));           // code size 8, one byte a call
        seed("roundtrip_fuzzer", join({l.name, "_runs"}), cat({{0xC6}, l.recipe}));  // in runs
        seed("compress_file_fuzzer", l.name, cat({{0x80, 100}, l.recipe}));
    }
    // The encoder's edge where the end code is one bit wider: the table
    // reaches a power of two with the last code (255 bytes, every pair new).
    Bytes ascending(255);
    for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<uint8_t>(i);
    seed("roundtrip_fuzzer", "widens_at_end", cat({{0x06}, ascending}));
    seed("decompress_fuzzer", "widens_at_end", compress_bytes(ascending));
    const Bytes v = varied();
    seed("decompress_fuzzer", "table_fills", compress_bytes(v));
    seed("expand_file_fuzzer", "table_fills.vnd", cat({{0, 0}, compressed_file(v)}));
    seed("expand_file_fuzzer", "table_fills_compress", cat({{0x03, 0}, v}));   // compressed by descriptor
    seed("roundtrip_fuzzer", "table_fills", cat({{0x06}, v}));
    seed("roundtrip_fuzzer", "table_fills_runs", cat({{0x46}, v}));
    // Every case of the file functions, on a short text.
    for (uint8_t c = 0; c < 16; ++c)
        seed("compress_file_fuzzer", join({"case_", std::to_string(c)}),
             cat({{c, static_cast<uint8_t>(c * 17)}, text("the quick brown fox jumps over the lazy dog, the dog")}));
    seed("compress_file_fuzzer", "table_fills", cat({{0x00, 0}, v}));
    seed("compress_file_fuzzer", "empty", {0x00, 255});
}

// -------------------------------------------------------------- libraries --

Bytes library(const std::vector<LibraryParts::Member>& members, const Bytes& tail = {}) {
    LibraryParts p;
    p.head = library_head();
    p.members = members;
    p.tail = tail;
    return p.join();
}

LibraryParts::Member raw_member(char type, int32_t packed, int32_t size, const std::string& name, const Bytes& data) {
    LibraryParts::Member m;
    m.h.type = static_cast<uint8_t>(type);
    m.h.packed = packed;
    m.h.size = size;
    m.h.date = 0x5A21;
    m.h.time = 0x6000;
    std::memcpy(m.h.name, name.data(), std::min(name.size(), kName));
    m.data = data;
    return m;
}

void library_seeds() {
    Bytes foxes;                            // 40 lines of 44 bytes: compressible
    for (int i = 0; i < 40; ++i) foxes = cat({foxes, text("the quick brown fox jumps over the lazy dog\n")});
    const Bytes noise = vond::test::make_data(300, 5, 256, 0);
    const Bytes three = library({make_member("empty", {}, false), make_member("rand.bin", noise, false),
                                 make_member("text.txt", foxes, true)});
    std::vector<Large> l = large_inputs();
    const Bytes zeros = expand_recipe(l[0].recipe.data(), l[0].recipe.size());
    const Bytes pzp = expand_recipe(l[1].recipe.data(), l[1].recipe.size());
    const Bytes big = library({make_member("zeros.bin", zeros, true), make_member("pattern.txt", pzp, true),
                               make_member("small.txt", text("small"), false)});
    // Every verdict the walk can give, and a header cut short at the end.
    Bytes corrupt = compressed_file(foxes);
    corrupt[20] ^= 0x55;
    const Bytes whole = compressed_file(foxes);
    const Bytes zoo = library(
        {make_member("good.txt", foxes, true), make_member("good.txt", text("again"), false),
         make_member("A.TXT", text("capitals"), false), raw_member('S', 3, 3, "nozero_name13", text("abc")),
         make_member("../up.txt", text("up"), false), raw_member('S', 2, -1, "negsize", text("ab")),
         raw_member('S', 2, 3, "sizes", text("ab")), raw_member('L', 4, 4, "badsig", text("abcd")),
         raw_member('L', static_cast<int32_t>(whole.size()), -1760, "negative.txt", whole),
         raw_member('X', static_cast<int32_t>(corrupt.size()), 1760, "baddata", corrupt),
         raw_member('L', static_cast<int32_t>(whole.size() + 5), 1760, "trailing", cat({whole, text("junk!")})),
         raw_member('L', 12, 0, "nothing", compressed_file({})), LibraryParts::zeros(), LibraryParts::zeros(),
         make_member("after.txt", foxes, false)},
        text("cut header"));
    const Bytes negative = library({make_member("first.txt", foxes, true), raw_member('S', -5, 10, "neg", {}),
                                    make_member("hidden.txt", text("never walked"), false)});
    Bytes past_end = library({make_member("first.txt", foxes, true), make_member("cut.txt", foxes, false)});
    past_end.resize(past_end.size() - 100);
    std::vector<LibraryParts::Member> many;
    for (int i = 0; i < 24; ++i)
        many.push_back(make_member(join({"m", std::to_string(i), ".txt"}),
                                   vond::test::make_data(200 + static_cast<std::size_t>(i) * 37,
                                                         static_cast<uint32_t>(i), 40, 60),
                                   i % 3 != 0));
    const Bytes lots = library(many);
    Bytes bad_sig = three;
    bad_sig[3] = 'X';
    const Bytes libraries[] = {three, big, zoo, negative, past_end, lots, bad_sig, Bytes(three.begin(), three.begin() + 40),
                               library({})};
    const char* names[] = {"three", "big", "zoo", "negative", "past_end", "many", "bad_signature", "short", "empty"};
    // Control bytes (fuzz/library_input.h): workers and sizes, names,
    // squatters, files to add, slices, patterns, dates.
    const uint8_t controls[][kControlBytes] = {
        {0x00, 0x01, 0x00, 0x00, 0x0F, 0x05, 0x10, 0x60, 0x00, 0x00},   // one worker, "*", add all by name
        {0x05, 0x07, 0xD1, 0x08, 0xFF, 0x06, 0x40, 0x80, 0x05, 0x12},   // two workers, squatters, replace all
        {0x0B, 0x3C, 0x8C, 0x06, 0x35, 0x1D, 0x80, 0x30, 0x0A, 0x81},   // four, names by list, lib among files
        {0x21, 0x46, 0xD1, 0x08, 0x0F, 0x6A, 0x20, 0xF0, 0x0F, 0xC0},   // skip what stands there
        {0x41, 0x8F, 0xD1, 0x08, 0xAF, 0x05, 0x00, 0xFF, 0x03, 0x40},   // a dry run
        {0x12, 0x05, 0x00, 0x80, 0x5F, 0x27, 0x10, 0x40, 0x06, 0x3F},   // exact names in capitals; a duplicate
        {0x81, 0x09, 0x00, 0x00, 0x0F, 0x8C, 0x00, 0x80, 0x00, 0x00},   // no library: made by the update
    };
    for (std::size_t i = 0; i < std::size(libraries); ++i)
        for (std::size_t c = 0; c < std::size(controls); ++c)
            seed("library_fuzzer", join({names[i], "_", std::to_string(c)}),
                 cat({Bytes(controls[c], controls[c] + kControlBytes), libraries[i]}));

    // The C interface: the data functions with odd values and stops, the
    // table of a library near 32767 members, Vond's calls.
    const Bytes v = varied();
    const uint8_t capi[][8] = {
        {0x03, 0, 0, 0, 0, 0, 0, 0},            // both, clean
        {0x03, 0x10, 0x00, 1, 0x80, 0, 0, 0},   // a value 0x0100..0x7FFF at call 16
        {0x03, 0x00, 0x01, 2, 0x40, 0, 0, 0},   // a host error at call 256
        {0x03, 0, 0, 0, 0, 0x20, 0x00, 7},      // the sink stops at byte 32
        {0x01, 0x88, 0x13, 2, 0xFF, 0x00, 0x02, 1},
    };
    for (std::size_t c = 0; c < std::size(capi); ++c) {
        seed("capi_fuzzer", join({"data_", std::to_string(c)}), cat({Bytes(capi[c], capi[c] + 8), v}));
        seed("capi_fuzzer", join({"stream_", std::to_string(c)}), cat({Bytes(capi[c], capi[c] + 8), compress_bytes(v)}));
    }
    for (uint8_t limit = 0; limit < 4; ++limit)          // 32766, 32767, 32768 headers
        seed("capi_fuzzer", join({"table_", std::to_string(limit)}),
             cat({{static_cast<uint8_t>(0x04 | limit << 4), 0, 0, 0, 0, 0, 0, 0}, three}));
    seed("capi_fuzzer", "vond_three", cat({{0x0C, 0, 0, 0, 0, 0, 0, 0}, three}));
    seed("capi_fuzzer", "vond_zoo", cat({{0x0C, 0, 0, 0, 0, 0, 0, 0}, zoo}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    g_dir = argv[1];
    mkdir(g_dir.c_str(), 0755);
    stream_seeds();
    library_seeds();
    return 0;
}
