// The LZW engine: exact streams, round trips, how far the decoder reads, and
// every way a run can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>

#include "engine/comp.h"
#include "engine/comp_run.h"
#include "engine/decomp.h"
#include "engine/decomp_run.h"
#include "tests/support/codes.h"
#include "tests/support/streams.h"

namespace vond::test {
namespace {

struct Compressed {
    int16_t status;
    Bytes stream;
    size_t source_calls;
};

Compressed compress(const Bytes& in, int16_t s = 8) {
    MemSource src{in};
    MemSink sink;
    const int16_t st = LZCompress(s, src.as_source(), sink.as_sink());
    EXPECT_EQ(src.calls_after_end, 0u);
    return {st, sink.data, src.calls};
}

struct Expanded {
    int16_t status;
    Bytes data;
    size_t source_calls;
    size_t calls_after_end;
};

Expanded expand(const Bytes& stream) {
    MemSource src{stream};
    MemSink sink;
    const int16_t st = LZDecompress(src.as_source(), sink.as_sink());
    EXPECT_FALSE(sink.out_of_range);
    return {st, sink.data, src.calls, src.calls_after_end};
}

// A sink that takes the output in batches, as buffered files do.
struct BatchSink {
    Bytes data;
    size_t calls = 0;
    uint16_t put(uint8_t b) { ++calls; data.push_back(b); return 0; }
    uint16_t put_n(const uint8_t* p, size_t n) { ++calls; data.insert(data.end(), p, p + n); return 0; }
};

// ---------------------------------------------------------------------------
// Worked examples: exact streams both ways, and the decoder reads each stream
// exactly to its end, empty block included.

struct Example {
    const char* name;
    int16_t s;
    const char* input;
    const char* stream;
};

const Example kExamples[] = {
    {"empty", 8, "", "08 03 00 03 02 00"},
    {"one_byte", 8, "41", "08 04 00 83 04 04 00"},
    {"self_reference", 8, "41 42 41 42 41 42 41", "08 07 00 83 08 11 48 30 20 00"},
    {"s2_widens_end_code", 2, "01 03 00 02 03 02 00 01 00 03 01", "02 07 CC 20 23 10 30 51 00 00"},
    {"s1_taken_as_2", 1, "01 03 00 02 03 02 00 01 00 03 01", "02 07 CC 20 23 10 30 51 00 00"},
};

class WorkedExample : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExample, CompressesAndExpandsExactly) {
    const Example& ex = GetParam();
    const Bytes in = hex(ex.input), stream = hex(ex.stream);
    const Compressed c = compress(in, ex.s);
    EXPECT_EQ(c.status, kLzOk);
    EXPECT_EQ(c.stream, stream);
    EXPECT_EQ(c.source_calls, in.size() + 1);   // every byte, then the one end value

    const Expanded e = expand(stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_EQ(e.data, in);
    EXPECT_EQ(e.source_calls, stream.size());
}

INSTANTIATE_TEST_SUITE_P(Engine, WorkedExample, ::testing::ValuesIn(kExamples),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(Engine, SelfReferencingCodeDecodes) {
    const auto codes = codes_of(hex("08 07 00 83 08 11 48 30 20 00"));
    const std::vector<CodeAt> want{{256, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}};
    EXPECT_EQ(codes, want);
}

TEST(Engine, EndCodeInByte61RefillsOnceMoreAndReadsToTheEnd) {
    Bytes in(54);
    std::iota(in.begin(), in.end(), uint8_t{0});
    const Compressed c = compress(in);
    ASSERT_EQ(c.status, kLzOk);
    const StreamLayout l = layout_of(c.stream);
    EXPECT_EQ(l.blocks, std::vector<unsigned>{63});
    EXPECT_EQ(l.length, c.stream.size());
    // 56 codes of 9 bits: the end code starts at bit 495, in byte 61.
    EXPECT_EQ(codes_of(c.stream).size(), 56u);

    const Expanded e = expand(c.stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_EQ(e.data, in);
    EXPECT_EQ(e.source_calls, c.stream.size());
    EXPECT_EQ(e.calls_after_end, 0u);
}

TEST(Engine, DecoderLeavesTheSourceRightBehindTheStream) {
    const Bytes in = make_data(5000, 3);
    Bytes joined = compress(in).stream;
    const size_t first_len = joined.size();
    const Bytes second = compress(hex("41 42 43")).stream;
    joined.insert(joined.end(), second.begin(), second.end());

    MemSource src{joined};
    MemSink a, b;
    EXPECT_EQ(LZDecompress(src.as_source(), a.as_sink()), kLzOk);
    EXPECT_EQ(src.pos, first_len);
    EXPECT_EQ(LZDecompress(src.as_source(), b.as_sink()), kLzOk);
    EXPECT_EQ(a.data, in);
    EXPECT_EQ(b.data, hex("41 42 43"));
}

// ---------------------------------------------------------------------------
// Round trips over inputs that cross blocks, widen the codes and fill the table.

struct RoundTrip {
    const char* name;
    Bytes input;
    int16_t s = 8;
};

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> v;
    Bytes all(256);
    std::iota(all.begin(), all.end(), uint8_t{0});
    v.push_back({"all_byte_values", all});
    v.push_back({"one_run_of_0xff", Bytes(100000, 0xFF)});
    v.push_back({"random_crosses_blocks", make_data(600, 1, 256, 0)});
    v.push_back({"widens_to_10_bits", make_data(700, 2, 256, 0)});
    v.push_back({"fills_table_many_times", make_data(300000, 4, 256, 0)});
    v.push_back({"mixed_repetition", make_data(400000, 5, 256, 60)});
    v.push_back({"small_alphabet", make_data(200000, 6, 4, 30)});
    v.push_back({"s2", make_data(50000, 7, 4, 30), 2});
    v.push_back({"s4", make_data(50000, 8, 16, 30), 4});
    v.push_back({"s9", make_data(50000, 9, 256, 30), 9});
    return v;
}

// The blocks a stream must have: one is cut before the first code that finds
// 254 or more whole bytes pending, and the last bytes go out as one block,
// or as 255 and 1 when they number 256.
std::vector<unsigned> blocks_by_the_cut_rule(const Bytes& stream) {
    std::vector<unsigned> blocks;
    size_t start = 0, bit = 0;
    for (const CodeAt& c : codes_of(stream)) {
        if (bit / 8 - start >= 254) {
            blocks.push_back(unsigned(bit / 8 - start));
            start = bit / 8;
        }
        bit += c.width;
    }
    const unsigned rest = unsigned((bit + 7) / 8 - start);
    if (rest == 256) blocks.insert(blocks.end(), {255, 1});
    else blocks.push_back(rest);
    return blocks;
}

class EngineRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EngineRoundTrip, RestoresInputWithWellFormedBlocks) {
    const RoundTrip& rt = GetParam();
    const Compressed c = compress(rt.input, rt.s);
    ASSERT_EQ(c.status, kLzOk);
    EXPECT_EQ(c.stream[0], std::max<int16_t>(rt.s, 2));

    const StreamLayout l = layout_of(c.stream);
    ASSERT_TRUE(l.complete);
    EXPECT_EQ(l.length, c.stream.size());
    for (size_t i = 0; i + 1 < l.blocks.size(); ++i)
        ASSERT_TRUE(l.blocks[i] == 254 || l.blocks[i] == 255) << "block " << i << ": " << l.blocks[i];
    ASSERT_FALSE(l.blocks.empty());
    EXPECT_GE(l.blocks.back(), 1u);
    EXPECT_TRUE(l.blocks == blocks_by_the_cut_rule(c.stream));

    const Expanded e = expand(c.stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == rt.input);
    EXPECT_EQ(e.source_calls, c.stream.size());

    EXPECT_TRUE(compress(rt.input, rt.s).stream == c.stream) << "a second run wrote other bytes";
}

// Bit for bit by an independent model: the codes are those of the plain
// rule over a map of strings (read at the widths a reader expects), and the
// test above holds the blocks to the cut rule.
TEST_P(EngineRoundTrip, CodesAreThoseOfThePlainRule) {
    const RoundTrip& rt = GetParam();
    const Compressed c = compress(rt.input, rt.s);
    ASSERT_EQ(c.status, kLzOk);
    const std::vector<ModelCode> model = model_codes(rt.input, rt.s < 2 ? 2u : unsigned(rt.s));
    const std::vector<CodeAt> codes = codes_of(c.stream);
    ASSERT_EQ(codes.size(), model.size());
    for (size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(codes[i].code, model[i].code) << "code #" << i;
}

// A source that hands over runs (files, memory) gets the stream that one
// read a byte at a time gets, over inputs whose strings end at nearly every
// byte, at hardly any, and in between, each kind long enough for the run to
// change how it steps, and in turns.
TEST(Engine, RunsAndSingleBytesWriteTheSameStream) {
    std::vector<std::pair<Bytes, int16_t>> inputs;
    for (const RoundTrip& rt : round_trips()) inputs.push_back({rt.input, rt.s});
    Bytes turns;
    for (uint32_t i = 0; i < 4; ++i) {
        const Bytes noise = make_data(30000, 40 + i, 256, 0), text = make_data(30000, 50 + i, 64, 60);
        turns.insert(turns.end(), noise.begin(), noise.end());
        turns.insert(turns.end(), 20000 + i, uint8_t(i));
        turns.insert(turns.end(), text.begin(), text.end());
    }
    inputs.push_back({turns, 8});
    for (const auto& [in, s] : inputs) {
        RunMemSource src{in};
        RunMemSink sink;
        ASSERT_EQ(lz_compress(s, src, sink, heap_memory()), kLzOk);
        EXPECT_TRUE(sink.data == compress(in, s).stream) << in.size() << " bytes, S=" << s;
    }
}

// A table block handed out again without clearing, as the heap hands out a
// block just freed: each run finds what the run before left in it.
std::vector<unsigned char>& reused_block() {
    static std::vector<unsigned char> block;
    return block;
}
void* reuse(std::size_t bytes) {
    std::vector<unsigned char>& b = reused_block();
    if (b.size() < bytes) b.resize(bytes);
    return b.data();
}
void keep(void*) {}

// A run told its input is short clears only part of its table.  Over a
// block that earlier runs filled, with the size told right or wrong, the
// stream is the one a fresh table writes.  Each piece is followed by its
// second half, as members that share text are: the second run looks for the
// first's strings while its own codes are still below theirs, so that a slot
// it failed to clear would name a string it does not have.
TEST(Engine, TheExpectedSizeChangesNoStreamOverAReusedTable) {
    const TableMemory reused{reuse, keep};
    const Bytes text = make_data(1000000, 61, 64, 60);
    std::vector<size_t> sizes;
    for (int k = 0; k < 60; ++k)
        for (size_t n : {size_t(200), size_t(400), size_t(512), size_t(700), size_t(1000), size_t(2000)})
            sizes.push_back(n);
    for (size_t n : {size_t(1), size_t(2), size_t(513), size_t(4000), size_t(9000), size_t(70000), size_t(300000)})
        sizes.push_back(n);
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t n = sizes[i];
        at = (at + 7919 * n + 1) % (text.size() - n);
        const size_t expected = i % 3 == 0 ? n : i % 3 == 1 ? n / 3 + 1 : 4 * n;   // about is enough
        for (size_t from : {at, at + n / 2}) {
            const Bytes in(text.begin() + long(from), text.begin() + long(at + n));
            RunMemSource src{in};
            RunMemSink sink;
            ASSERT_EQ(lz_compress(8, src, sink, reused, expected), kLzOk);
            ASSERT_TRUE(sink.data == compress(in).stream)
                << "piece " << i << ": bytes " << from << " to " << at + n << ", told " << expected;
        }
    }
}

// Read a byte at a time (a host's routine), the compressor hands each block
// to the sink right after the byte whose code completed it and before it
// asks for the next byte: the host sees its two routines called in the order
// in which the codes arise.
TEST(Engine, EachBlockReachesTheSinkBeforeTheNextByteIsAskedFor) {
    const Bytes in = make_data(60000, 31, 256, 40);
    struct Watch {
        const MemSource* src;
        Bytes data;
        std::vector<size_t> reads;      // the source's calls when each byte arrived
    };
    MemSource src{in};
    Watch w{&src, {}, {}};
    const ByteSink sink{[](void* ctx, uint16_t b) -> uint16_t {
                            auto* watch = static_cast<Watch*>(ctx);
                            watch->data.push_back(uint8_t(b));
                            watch->reads.push_back(watch->src->calls);
                            return 0;
                        },
                        &w};
    ASSERT_EQ(LZCompress(8, src.as_source(), sink), kLzOk);
    // The cut rule over the model's codes, with the reads made by each code.
    std::vector<size_t> want;
    WidthModel widths(8);
    size_t bit = 0, start = 0;
    for (const ModelCode& m : model_codes(in, 8)) {
        if (bit / 8 - start >= 254) {
            want.push_back(m.reads);
            start = bit / 8;
        }
        bit += widths.width();
        widths.after(m.code);
    }
    std::vector<size_t> got;        // at each count byte, the empty block's included
    for (size_t pos = 1; pos < w.data.size(); pos += w.data[pos] + 1u) got.push_back(w.reads[pos]);
    ASSERT_GT(want.size(), 50u);
    ASSERT_GE(got.size(), want.size() + 2);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    for (size_t i = want.size(); i < got.size(); ++i) EXPECT_EQ(got[i], in.size() + 1) << "block " << i;
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineRoundTrip, ::testing::ValuesIn(round_trips()),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(Engine, FullTableIsFollowedByTwelveBitClearThenLiteral) {
    const Bytes in = make_data(20000, 11, 256, 0);
    const auto codes = codes_of(compress(in).stream);
    // codes[0] is the clear code, codes[1] the literal that adds nothing, and
    // codes[k] (k >= 2) makes the reader add entry 256 + k: entry 4095 comes
    // with codes[3839], the clear code right after it.
    ASSERT_GT(codes.size(), 3842u);
    EXPECT_EQ(codes[0], (CodeAt{256, 9}));
    EXPECT_EQ(codes[3839].width, 12u);
    EXPECT_NE(codes[3839].code, 256u);
    EXPECT_EQ(codes[3840], (CodeAt{256, 12}));
    EXPECT_EQ(codes[3841].width, 9u);
    EXPECT_LT(codes[3841].code, 256u);
    // Codes widen right after the code that adds entry 511.
    EXPECT_EQ(codes[255].width, 9u);
    EXPECT_EQ(codes[256].width, 10u);
}

// A run of one byte goes out as strings of 1, 2, 3, ... k bytes and one
// code for the rest: clear code, k + 1 codes, end code.
TEST(Engine, RunOfOneByteGrowsByOneBytePerCode) {
    for (size_t n : {size_t(1), size_t(3), size_t(4), size_t(100000)}) {
        size_t k = 0;
        while ((k + 1) * (k + 2) / 2 <= n) ++k;
        const size_t rest = n - k * (k + 1) / 2;
        const auto codes = codes_of(compress(Bytes(n, 0x5A)).stream);
        EXPECT_EQ(codes.size(), 1 + k + (rest ? 1 : 0) + 1) << n;
    }
}

TEST(Engine, LastBytesGoOutAsOneBlockOf255OrAsBlocksOf255And1) {
    // Searched, not guessed: the first lengths whose last 255 bytes make one
    // block, and whose end code starts in byte 253 of the block with codes of
    // 10 or more bits, so that 256 bytes remain.
    const Bytes pool = make_data(20000, 12, 256, 0);
    bool found_255 = false, found_256 = false;
    for (size_t n = 300; n < pool.size() && !(found_255 && found_256); ++n) {
        const Bytes in(pool.begin(), pool.begin() + long(n));
        const Compressed c = compress(in);
        const StreamLayout l = layout_of(c.stream);
        ASSERT_GE(l.blocks.size(), 2u);
        const bool last_255 = l.blocks.back() == 255;
        const bool last_256 = l.blocks.back() == 1 && l.blocks[l.blocks.size() - 2] == 255;
        if ((last_255 && !found_255) || (last_256 && !found_256)) {
            (last_255 ? found_255 : found_256) = true;
            const Expanded e = expand(c.stream);
            EXPECT_EQ(e.status, kLzOk) << n;
            EXPECT_TRUE(e.data == in) << n;
            EXPECT_EQ(e.source_calls, c.stream.size()) << n;
        }
    }
    EXPECT_TRUE(found_255);
    EXPECT_TRUE(found_256);
}

// The 256 byte values are 256 literals after the clear code: codes 0..255
// of 9 bits (the last of them adds entry 511), then one literal and the end
// code of 10 bits, 2324 bits in all, 291 bytes.  Code 226 begins at bit 2034,
// the first with 254 whole bytes before it: the first block ends there.
TEST(Engine, BlockIsCutOnce254BytesArePending) {
    Bytes in(256);
    std::iota(in.begin(), in.end(), uint8_t{0});
    const Compressed c = compress(in);
    ASSERT_EQ(c.status, kLzOk);
    EXPECT_EQ(layout_of(c.stream).blocks, (std::vector<unsigned>{254, 37}));
    EXPECT_EQ(c.stream.size(), 1 + 1 + 254 + 1 + 37 + 1u);
}

TEST(Engine, RunsOnThreadsDoNotInterfere) {
    const Bytes a = make_data(300000, 21), b = make_data(300000, 22, 16, 40);
    const Bytes sa = compress(a).stream, sb = compress(b).stream;
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const Bytes& in = i % 2 ? a : b;
            const Bytes& want = i % 2 ? sa : sb;
            MemSource src{in};
            MemSink sink;
            bool good = LZCompress(8, src.as_source(), sink.as_sink()) == kLzOk && sink.data == want;
            MemSource s2{want};
            MemSink back;
            good = good && LZDecompress(s2.as_source(), back.as_sink()) == kLzOk && back.data == in;
            ok[size_t(i)] = good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 8);
}

// ---------------------------------------------------------------------------
// Failures of the compressor.

TEST(CompressFails, BadCodeSizeCallsNothing) {
    for (int16_t s : {int16_t(0), int16_t(10), int16_t(-1), int16_t(16)}) {
        MemSource src{hex("41")};
        MemSink sink;
        EXPECT_EQ(LZCompress(s, src.as_source(), sink.as_sink()), kLzBadCodeSize) << s;
        EXPECT_EQ(src.calls, 0u);
        EXPECT_EQ(sink.calls, 0u);
    }
}

TEST(CompressFails, SourceErrorIsTheStatus) {
    const Bytes in = make_data(5000, 13);
    for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(4000)}) {
        MemSource src{in};
        src.fail_at = at;
        src.fail_status = -2;
        MemSink sink;
        EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), -2) << at;
        EXPECT_EQ(src.calls, at + 1);
        if (at == 0) { EXPECT_EQ(sink.data, hex("08")); }
    }
}

TEST(CompressFails, SinkStopEndsTheRunAtOnce) {
    const Bytes in = make_data(20000, 14, 256, 0);   // packs to far more than 4096 bytes
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(254), size_t(255), size_t(256),
                     size_t(600), size_t(4095)}) {
        MemSource src{in};
        MemSink sink;
        sink.stop_at = n;
        sink.stop_status = 0x8005;
        EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), int16_t(0x8005)) << "n=" << n;
        EXPECT_EQ(sink.calls, n + 1) << "n=" << n;
        EXPECT_EQ(sink.calls_after_stop, 0u);
        EXPECT_EQ(src.calls_after_end, 0u);
        if (n == 0) { EXPECT_EQ(src.calls, 0u); }  // the size byte goes before any read
    }
}

TEST(CompressFails, ValuesTheStreamCannotCarry) {
    struct Case { int16_t s; uint16_t bad; };
    for (Case c : {Case{8, 256}, Case{8, 0x7FFF}, Case{9, 256}, Case{4, 16}, Case{2, 4}}) {
        for (size_t pos : {size_t(0), size_t(3)}) {
            MemSource src{Bytes(6, 1)};
            src.fail_at = pos;
            src.fail_status = int16_t(c.bad);
            MemSink sink;
            EXPECT_EQ(LZCompress(c.s, src.as_source(), sink.as_sink()), kLzCorrupt)
                << "S=" << c.s << " value=" << c.bad;
            EXPECT_EQ(src.calls, pos + 1);
        }
    }
}

// A run of bytes fails as single bytes do: a byte that a small code size
// can't carry, or a source that fails, anywhere in a run, gives the same
// status and leaves the same bytes in the sink.
TEST(CompressFails, RunsFailAsSingleBytesDo) {
    const Bytes clean = make_data(40000, 17, 16, 30);   // values 0..15, for S = 4
    for (size_t pos : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(30000)}) {
        for (const bool bad_value : {true, false}) {
            Bytes in = clean;
            if (bad_value) in[pos] = 16;
            MemSource one{in};
            RunMemSource runs{in};
            if (!bad_value) {
                one.fail_at = runs.fail_at = pos;
                one.fail_status = runs.fail_status = -9;
            }
            MemSink a;
            RunMemSink b;
            const int16_t want = bad_value ? kLzCorrupt : int16_t(-9);
            EXPECT_EQ(LZCompress(4, one.as_source(), a.as_sink()), want) << pos;
            EXPECT_EQ(lz_compress(4, runs, b, heap_memory()), want) << pos;
            EXPECT_TRUE(a.data == b.data) << "at " << pos << (bad_value ? ", a bad value" : ", a failing source");
        }
    }
}

// A table allocation that fails, for both directions.
void* no_memory(std::size_t) { return nullptr; }
void never_released(void*) { ADD_FAILURE() << "released a block never allocated"; }

TEST(EngineFails, NoMemoryForTheTableCallsNothing) {
    const TableMemory none{no_memory, never_released};
    MemSource src{hex("08 03 00 03 02 00")};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink(), none), kLzNoMemory);
    EXPECT_EQ(LZDecompress(src.as_source(), sink.as_sink(), none), kLzNoMemory);
    RunSpace nothing(none);
    EXPECT_EQ(lz_decompress(src, sink, nothing), kLzNoMemory);
    EXPECT_EQ(src.calls, 0u);
    EXPECT_EQ(sink.calls, 0u);
}

// A RunSpace hands its block out again while it is large enough, and a new
// one, the old released, when a run wants more; the blocks it hands out are
// whole (under the sanitizer, a write past a block handed out too small
// fails), and each is released once.
struct Blocks {
    static inline int live = 0, made = 0;
    static void* allocate(std::size_t n) { return ++live, ++made, std::malloc(n); }
    static void release(void* p) { --live, std::free(p); }
};

TEST(Engine, ARunSpaceKeepsItsBlockUntilARunWantsMore) {
    {
        RunSpace space({Blocks::allocate, Blocks::release});
        void* first = space.take(1000);
        ASSERT_NE(first, nullptr);
        std::memset(first, 1, 1000);
        EXPECT_EQ(space.take(1000), first);
        EXPECT_EQ(space.take(10), first);
        void* larger = space.take(100000);
        ASSERT_NE(larger, nullptr);
        std::memset(larger, 2, 100000);
        EXPECT_EQ(space.take(5000), larger);
        EXPECT_EQ(Blocks::made, 2);
        EXPECT_EQ(Blocks::live, 1);
    }
    EXPECT_EQ(Blocks::live, 0);
}

// ---------------------------------------------------------------------------
// Failures of the decompressor.

TEST(ExpandFails, EmptySourceAndBadSizeByte) {
    EXPECT_EQ(expand({}).status, -1);
    for (const char* s : {"01 03 00 03 02 00", "0A 03 00 03 02 00", "00", "FF"}) {
        const Expanded e = expand(hex(s));
        EXPECT_EQ(e.status, kLzBadCodeSize) << s;
        EXPECT_TRUE(e.data.empty());
        EXPECT_EQ(e.source_calls, 1u);
    }
}

TEST(ExpandFails, TruncatedStreamFailsAtTheFirstMissingByte) {
    const Bytes in = make_data(3000, 15);
    const Bytes stream = compress(in).stream;
    for (size_t cut = 1; cut < stream.size(); cut += (cut < 300 ? 1 : 97)) {
        const Bytes part(stream.begin(), stream.begin() + long(cut));
        const Expanded e = expand(part);
        EXPECT_EQ(e.status, -1) << "cut=" << cut;
        EXPECT_EQ(e.calls_after_end, 0u);
        EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), in.begin())) << "cut=" << cut;
    }
}

// The bytes 00..63 (hex) are 100 literals: 102 codes of 9 bits in one block
// of 115 bytes.  The first 64 data bytes fill the window; the codes that
// begin in its bytes 0..60, the clear code and 54 literals, are decoded
// before the refill that needs byte 64.  So a cut anywhere from there to the
// empty block gives exactly 54 bytes, and the source is called once past
// the cut.
TEST(ExpandFails, CutStreamsDeliverExactlyTheStringsBeforeTheRefill) {
    Bytes in(100);
    std::iota(in.begin(), in.end(), uint8_t{0});
    const Bytes stream = compress(in).stream;
    ASSERT_EQ(layout_of(stream).blocks, std::vector<unsigned>{115});
    struct Cut {
        size_t given;       // stream bytes the source yields before its end
        int16_t status;
        size_t output;
    };
    for (const Cut& c : {Cut{65, -1, 0}, Cut{66, -1, 54}, Cut{100, -1, 54}, Cut{117, -1, 54},
                         Cut{118, kLzOk, 100}}) {
        const Bytes part(stream.begin(), stream.begin() + long(c.given));
        const Expanded e = expand(part);
        EXPECT_EQ(e.status, c.status) << "given=" << c.given;
        EXPECT_EQ(e.data, Bytes(in.begin(), in.begin() + long(c.output))) << "given=" << c.given;
        EXPECT_EQ(e.source_calls, c.status == kLzOk ? c.given : c.given + 1) << "given=" << c.given;

        MemSource src{part};
        BatchSink batched;
        EXPECT_EQ(lz_decompress(src, batched, heap_memory()), c.status) << "given=" << c.given;
        EXPECT_EQ(batched.data, e.data) << "given=" << c.given;
    }
}

// How far a run over a per-byte sink had read the source when it handed
// over each byte.
struct ReadAt {
    int16_t status;
    std::vector<size_t> at;
};

ReadAt read_at_each_byte(const Bytes& stream) {
    struct Run {
        MemSource src;
        std::vector<size_t> at;
    } run{MemSource{stream}, {}};
    const int16_t st = LZDecompress(run.src.as_source(), {[](void* ctx, uint16_t) {
                                                              auto* r = static_cast<Run*>(ctx);
                                                              r->at.push_back(r->src.calls);
                                                              return uint16_t(0);
                                                          },
                                                          &run});
    return {st, run.at};
}

TEST(ExpandFails, SourceErrorAndSinkStopAreTheStatus) {
    const Bytes in = make_data(3000, 16);
    const Bytes stream = compress(in).stream;
    {
        MemSource src{stream};
        src.fail_at = 100;
        src.fail_status = -7;
        MemSink sink;
        EXPECT_EQ(LZDecompress(src.as_source(), sink.as_sink()), -7);
        EXPECT_EQ(src.calls, 101u);
    }
    const ReadAt full = read_at_each_byte(stream);
    ASSERT_EQ(full.status, 0);
    for (size_t n : {size_t(0), size_t(1), size_t(1000)}) {
        MemSource src{stream};
        MemSink sink;
        sink.stop_at = n;
        sink.stop_status = 3;
        EXPECT_EQ(LZDecompress(src.as_source(), sink.as_sink()), 3) << n;
        EXPECT_EQ(sink.calls, n + 1);
        EXPECT_EQ(sink.calls_after_stop, 0u);
        EXPECT_EQ(src.calls, full.at.at(n)) << "nothing read after the stop; n=" << n;
    }
}

// Streams that break the rules, built code by code.
struct BadStream {
    const char* name;
    unsigned s;
    std::vector<uint32_t> codes;
    int16_t status;
    const char* output;    // what reached the sink before the run ended
};

const BadStream kBadStreams[] = {
    {"code_above_next_free", 8, {256, 65, 300, 257}, kLzCorrupt, "41"},
    {"string_code_after_clear", 8, {256, 258, 257}, kLzCorrupt, ""},
    {"string_code_after_second_clear", 8, {256, 65, 66, 256, 258, 257}, kLzCorrupt, "41 42"},
    {"free_code_right_after_clear", 8, {256, 258}, kLzCorrupt, ""},
    {"s9_literal_of_no_byte", 9, {512, 65, 300, 513}, kLzCorrupt, "41"},
    {"s9_first_literal_of_no_byte", 9, {512, 256, 513}, kLzCorrupt, ""},
    {"s4_code_above_next_free", 4, {16, 1, 19, 17}, kLzCorrupt, "01"},
    // The clear forgets the entry the code before it had begun (259).
    {"code_above_next_free_after_clear", 8, {256, 65, 66, 256, 67, 259, 257}, kLzCorrupt, "41 42 43"},
};

class ExpandRejects : public ::testing::TestWithParam<BadStream> {};

TEST_P(ExpandRejects, WithCorruptStatus) {
    const BadStream& b = GetParam();
    const Bytes stream = build_stream(b.s, b.codes);
    const Expanded e = expand(stream);
    EXPECT_EQ(e.status, b.status);
    EXPECT_EQ(e.data, hex(b.output));
    // A batched sink still gets every byte decoded before the failure.
    MemSource src{stream};
    BatchSink batched;
    EXPECT_EQ(lz_decompress(src, batched, heap_memory()), b.status);
    EXPECT_EQ(batched.data, hex(b.output));
}

INSTANTIATE_TEST_SUITE_P(Engine, ExpandRejects, ::testing::ValuesIn(kBadStreams),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(ExpandFails, DataEndingBeforeTheEndCode) {
    // The stream of "ABABABA" with its end code cut off: the data block ends
    // and the empty block follows; the leftover bytes of the window must not
    // be read as codes.
    const Expanded e = expand(hex("08 05 00 83 08 11 48 00"));
    EXPECT_EQ(e.status, kLzCorrupt);
    EXPECT_EQ(e.source_calls, 8u);
    // Empty block straight after the size byte.
    EXPECT_EQ(expand(hex("08 00")).status, kLzCorrupt);
    // A long stream whose last block is dropped.
    Bytes stream = compress(make_data(4000, 17)).stream;
    const StreamLayout l = layout_of(stream);
    stream.resize(stream.size() - 2 - l.blocks.back());
    stream.push_back(0);
    EXPECT_EQ(expand(stream).status, kLzCorrupt);
}

// Streams other writers may produce, which the decoder accepts.
TEST(ExpandAccepts, StreamsThatBendTheRules) {
    // No clear code at the start.
    EXPECT_EQ(expand(build_stream(8, {65, 66, 258, 257})).data, hex("41 42 41 42"));
    // Clear codes repeated, and one in the middle of a cycle.
    EXPECT_EQ(expand(build_stream(8, {256, 256, 65, 66, 256, 67, 258, 257})).data, hex("41 42 43 43 43"));
    // Blocks of any length 1..255.
    const Bytes in = make_data(5000, 18);
    Bytes packed = layout_of(compress(in).stream).packed;
    Bytes small{8};
    for (size_t i = 0; i < packed.size(); i += 7) {
        size_t n = std::min<size_t>(7, packed.size() - i);
        small.push_back(uint8_t(n));
        small.insert(small.end(), packed.begin() + long(i), packed.begin() + long(i + n));
    }
    small.push_back(0);
    const Expanded e = expand(small);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == in);
}

TEST(ExpandAccepts, CodesWhileTheTableIsFullAddNothing) {
    // One literal and 3838 more fill entries 258..4095; then codes keep
    // coming at 12 bits without a clear code.
    std::vector<uint32_t> codes{256};
    codes.insert(codes.end(), 3839, 0x30);
    codes.insert(codes.end(), {65, 4095, 66, 0, 3, 257});
    const Expanded e = expand(build_stream(8, codes));
    ASSERT_EQ(e.status, kLzOk);
    Bytes want(3839, 0x30);
    want.push_back(65);
    // Entry 4095 is the last string added: the previous code (0x30) plus the
    // first byte of the code after it (0x30).
    want.insert(want.end(), {0x30, 0x30, 66, 0, 3});
    EXPECT_TRUE(e.data == want);
}

// A plain decoder over a list of codes (S = 8): one byte string per entry.
Bytes decode_codes(const std::vector<uint32_t>& codes) {
    std::vector<Bytes> table;
    Bytes out, prev;
    auto reset = [&] {
        table.assign(258, {});
        for (uint32_t i = 0; i < 256; ++i) table[i] = {uint8_t(i)};
        prev.clear();
    };
    reset();
    for (uint32_t c : codes) {
        if (c == 256) { reset(); continue; }
        if (c == 257) break;
        Bytes cur = c < table.size() ? table[c] : prev;
        if (c >= table.size()) cur.push_back(prev[0]);
        if (!prev.empty() && table.size() < 4096) {
            table.push_back(prev);
            table.back().push_back(cur[0]);
        }
        out.insert(out.end(), cur.begin(), cur.end());
        prev = cur;
    }
    return out;
}

// Strings whose last appearance lies megabytes back must still decode, with
// bytes handed over one at a time or in batches.
TEST(ExpandAccepts, StringsFromFarBackInALongCycle) {
    std::vector<uint32_t> codes{256};
    for (uint32_t j = 0; j < 3839; ++j)         // fill the table: literals and chains of strings
        codes.push_back(j >= 3 && j % 3 == 2 ? 258 + j - 3 : (j * 7) % 256);
    for (uint32_t i = 0; i < 8000; ++i) codes.push_back(4000 + i % 96);
    for (uint32_t c = 258; c < 4096; ++c) codes.push_back(c);
    codes.push_back(257);
    const Bytes stream = build_stream(8, codes);
    const Bytes want = decode_codes(codes);
    ASSERT_GT(want.size(), 3u << 20);

    const Expanded e = expand(stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == want);

    MemSource src{stream};
    RunMemSink batched;
    EXPECT_EQ(lz_decompress(src, batched, heap_memory()), kLzOk);
    EXPECT_TRUE(batched.data == want);
    EXPECT_LT(batched.calls, want.size() / (512 << 10));   // about one per MiB
    EXPECT_EQ(src.calls, e.source_calls);
}

// ---------------------------------------------------------------------------
// Outputs several times the decoder's buffer.  When the buffer is full only
// its last kHistory bytes stay: the places of the strings kept move with
// them, and strings that lay before them are walked and kept anew where they
// next appear.  Both streams below are checked against decode_codes, then
// their output makes a round trip through the compressor.

// Writes a list of codes (S = 8) and follows the table as a reader grows it,
// so that a stream can pick entries by the length of their strings.
using decomp_detail::kBufferBytes;
using decomp_detail::kHistory;

class CodeWriter {
public:
    std::vector<uint32_t> codes;
    size_t output = 0;                          // bytes the codes so far stand for

    void clear() {
        codes.push_back(256);
        free_code_ = 258;
        prev_len_ = 0;
    }
    void put(uint32_t c) {
        const uint32_t len = c < 256 ? 1 : c == free_code_ ? prev_len_ + 1 : len_[c];
        if (prev_len_ != 0 && free_code_ < 4096) len_[free_code_++] = prev_len_ + 1;
        codes.push_back(c);
        output += len;
        prev_len_ = len;
    }
    void end() { codes.push_back(257); }
    uint32_t free_code() const { return free_code_; }
    uint32_t length(uint32_t c) const { return c < 256 ? 1 : len_[c]; }

private:
    std::vector<uint32_t> len_ = std::vector<uint32_t>(4096, 0);
    uint32_t free_code_ = 258;
    uint32_t prev_len_ = 0;
};

// Cycles in which, after two literals, every code is the entry the code
// before completed: its string is one byte longer every second code, and the
// buffer fills in the middle of such a chain.  The entry that the next code
// completes is then referenced at once.  Each cycle, half a buffer long, has
// its own two byte values, so bytes left over from an earlier cycle never
// pass for the right ones.
std::vector<uint32_t> chains_across_the_buffer_end() {
    CodeWriter w;
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t x = 2 * i + 1, y = 2 * i + 2;
        w.clear();
        w.put(x);
        w.put(y);
        while (w.output < (i + 1) * (kBufferBytes / 2)) w.put(w.free_code() - 1);
        while (w.free_code() < 4096) w.put(w.free_code() % 2 ? x : y);
    }
    w.end();
    return w.codes;
}

// One cycle with a full table: entries of all lengths, most of them two
// random bytes, then rounds in which every entry is referenced in turn,
// padded with a long entry so that a round is a little longer than the
// buffer.  So every entry has left the kept history by its next turn, is
// walked and kept anew, and such places lie all over the buffer, right up to
// the bytes a shift drops; each entry is referenced once more 2 * kHistory
// later, after the shift that would have dropped it.
std::vector<uint32_t> strings_kept_at_the_cut() {
    constexpr uint32_t kEntries = 4096 - 258;
    const size_t slot = (kBufferBytes + kHistory) / kEntries;   // bytes per turn
    const uint32_t lag = static_cast<uint32_t>(2 * kHistory / slot) + 1;
    uint32_t x = 12345;
    auto next = [&x] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };

    CodeWriter w;
    w.clear();
    w.put(1);
    w.put(2);
    while (w.free_code() < 258 + 2 * slot) w.put(w.free_code() - 1);   // lengths 2 .. slot
    while (w.free_code() < 4096) w.put(1 + next() % 255);
    // The chain's entry 258 + 2 * (n - 2) is the first of length n.
    auto of_length = [&](size_t n) { return static_cast<uint32_t>(258 + 2 * (std::clamp<size_t>(n, 2, slot) - 2)); };
    std::vector<uint32_t> turns;
    for (int round = 0; round < 7; ++round) {
        std::vector<uint32_t> order(kEntries);
        std::iota(order.begin(), order.end(), 258u);
        for (uint32_t i = kEntries - 1; i > 0; --i) std::swap(order[i], order[next() % (i + 1)]);
        turns.insert(turns.end(), order.begin(), order.end());
    }
    for (size_t t = 0; t < turns.size(); ++t) {
        size_t used = w.length(turns[t]);
        w.put(turns[t]);
        if (t >= lag) {
            used += w.length(turns[t - lag]);
            w.put(turns[t - lag]);
        }
        w.put(of_length(slot > used ? slot - used : 0));
    }
    w.end();
    return w.codes;
}

TEST(ExpandAccepts, OutputsSeveralBuffersLong) {
    struct Case {
        const char* name;
        std::vector<uint32_t> codes;
    };
    for (const Case& c : {Case{"chains across the buffer's end", chains_across_the_buffer_end()},
                          Case{"strings kept at the cut", strings_kept_at_the_cut()}}) {
        const Bytes stream = build_stream(8, c.codes);
        const Bytes want = decode_codes(c.codes);
        ASSERT_GT(want.size(), 5 * kBufferBytes) << c.name;

        const Expanded e = expand(stream);
        EXPECT_EQ(e.status, kLzOk) << c.name;
        EXPECT_TRUE(e.data == want) << c.name;
        MemSource src{stream};
        BatchSink batched;
        EXPECT_EQ(lz_decompress(src, batched, heap_memory()), kLzOk) << c.name;
        EXPECT_TRUE(batched.data == want) << c.name;

        // The compressor's own stream of the same bytes shifts the buffer too.
        const Compressed again = compress(want);
        ASSERT_EQ(again.status, kLzOk) << c.name;
        const Expanded back = expand(again.stream);
        EXPECT_EQ(back.status, kLzOk) << c.name;
        EXPECT_TRUE(back.data == want) << c.name;
    }
}

// A run told the output's size, right or wrong, allocates a buffer to fit,
// and a run given a RunSpace takes the block the run before it left there;
// none of that is behaviour: the same result, the same bytes and the same
// reads of the source for every size and after any run, from streams that
// shift a small buffer over and over, whose strings come from far back, with
// a full table, cut short or corrupt, to a sink that takes batches and to one
// that takes bytes.
TEST(Expand, TheExpectedSizeAndAReusedBlockChangeNoRun) {
    std::vector<Bytes> streams = {build_stream(8, chains_across_the_buffer_end()),
                                  build_stream(8, strings_kept_at_the_cut()),
                                  compress(make_data(300000, 24, 256, 30)).stream,
                                  compress(make_data(100000, 25, 256, 0)).stream,
                                  compress(Bytes(200000, 7)).stream,
                                  compress(make_data(50000, 26, 4, 40), 2).stream};
    std::vector<uint32_t> full{256};
    full.insert(full.end(), 3839, 0x30);
    for (uint32_t i = 0; i < 9000; ++i) full.push_back(258 + i % 3000);
    full.push_back(257);
    streams.push_back(build_stream(8, full));
    const Bytes good = streams[2];
    streams.push_back(Bytes(good.begin(), good.begin() + long(good.size() / 2)));     // cut short
    Bytes corrupt = good;
    corrupt[good.size() / 3] ^= 0x5A;
    streams.push_back(corrupt);
    RunSpace space;
    for (size_t k = 0; k < streams.size(); ++k) {
        const Bytes& stream = streams[k];
        MemSource ref_src{stream};
        RunMemSink ref;
        const int16_t want = lz_decompress(ref_src, ref, heap_memory());
        for (bool bytewise : {false, true}) {
            MemSource src{stream};
            MemSink bytes;
            RunMemSink batched;
            EXPECT_EQ(bytewise ? lz_decompress(src, bytes, space) : lz_decompress(src, batched, space), want) << k;
            EXPECT_TRUE((bytewise ? bytes.data : batched.data) == ref.data) << "stream " << k << " in a reused block";
            EXPECT_EQ(src.calls, ref_src.calls) << k;
        }
        for (size_t expected : {size_t(1), size_t(5000), size_t(70000), size_t(3) << 20}) {
            MemSource a_src{stream};
            RunMemSink batched;
            EXPECT_EQ(lz_decompress(a_src, batched, heap_memory(), expected), want) << k << " " << expected;
            EXPECT_TRUE(batched.data == ref.data) << "stream " << k << ", expected " << expected;
            EXPECT_EQ(a_src.calls, ref_src.calls) << k << " " << expected;
            if (ref.data.size() > (1u << 20)) continue;     // a byte at a time: the shorter ones
            MemSource b_src{stream};
            MemSink bytes;
            EXPECT_EQ(lz_decompress(b_src, bytes, heap_memory(), expected), want) << k << " " << expected;
            EXPECT_TRUE(bytes.data == ref.data) << "stream " << k << ", expected " << expected;
            EXPECT_EQ(b_src.calls, ref_src.calls) << k << " " << expected;
        }
    }
}

// Streams that end at every point of the table's life (table_points: before
// it fills, at each widening, at the fill, after the clear), each ending
// with a whole string and inside one, expanded through the callbacks, by a
// run told the size (a buffer just larger than the output) and by runs that
// take turns with one RunSpace, longest first, so that each finds a longer
// output and a fuller table than its own left in the block.
TEST(Expand, StreamsEndingAtEveryPointOfTheTablesLife) {
    const Bytes text = make_data(100000, 41, 256, 45);
    std::vector<TablePoint> points = table_points(text, 8);
    ASSERT_TRUE(std::any_of(points.begin(), points.end(), [](const TablePoint& p) { return p.cycle == 2; }));
    std::reverse(points.begin(), points.end());
    RunSpace space;
    for (const TablePoint& p : points) {
        const Bytes in(text.begin(), text.begin() + long(p.length));
        const Compressed c = compress(in);
        ASSERT_EQ(c.status, kLzOk);
        const std::string where = "cycle " + std::to_string(p.cycle) + ", free code " + std::to_string(p.entries) +
                                  ", " + std::to_string(p.length) + " bytes";
        const Expanded e = expand(c.stream);
        EXPECT_EQ(e.status, kLzOk) << where;
        EXPECT_TRUE(e.data == in) << where;
        EXPECT_EQ(e.source_calls, c.stream.size()) << where;
        MemSource sized_src{c.stream};
        RunMemSink sized;
        EXPECT_EQ(lz_decompress(sized_src, sized, heap_memory(), p.length), kLzOk) << where;
        EXPECT_TRUE(sized.data == in) << where << ", told the size";
        MemSource reused_src{c.stream};
        RunMemSink reused;
        EXPECT_EQ(lz_decompress(reused_src, reused, space), kLzOk) << where;
        EXPECT_TRUE(reused.data == in) << where << ", in a reused block";
        EXPECT_EQ(reused_src.calls, c.stream.size()) << where;
    }
}

// A model of the decoder's window over a stream of minimum code size 8: it
// is refilled when a code begins in its last 3 bytes (past byte 60), from
// that code's byte on, up to 64 bytes or the end of the data, the empty block
// read once the data has ended.
struct RefillModel {
    struct Refill {
        size_t code;     // the first code read after it
        size_t needs;    // the stream bytes read once it is done
    };
    std::vector<Refill> refills;
    std::vector<size_t> output_of;   // bytes that the first j codes stand for
};

RefillModel refill_model(const Bytes& stream, const std::vector<CodeAt>& codes) {
    RefillModel m;
    // Where each data byte stands in the stream.
    std::vector<size_t> at;
    for (size_t i = 1; stream[i] != 0; i += size_t{1} + stream[i])
        for (size_t k = 1; k <= stream[i]; ++k) at.push_back(i + k);
    size_t start = 0, bit = 0;
    for (size_t i = 0; i < codes.size(); bit += codes[i].width, ++i) {
        if (i > 0 && bit / 8 - start <= 60) continue;
        start = i == 0 ? 0 : bit / 8;
        m.refills.push_back({i, start + 63 < at.size() ? at[start + 63] + 1 : stream.size()});
    }
    m.output_of.push_back(0);
    CodeWriter w;
    for (const CodeAt& c : codes) {
        if (c.code == 256) w.clear();
        else if (c.code != 257) w.put(c.code);
        m.output_of.push_back(w.output);
    }
    return m;
}

// Every cut of a stream whose codes grow to 12 bits, against the model of
// the window.  A cut that a refill reaches fails it: the codes before it are
// all that is decoded.
TEST(ExpandFails, EveryCutDeliversTheStringsBeforeTheRefillItStops) {
    const Bytes in = make_data(2600, 19, 256, 0);
    const Bytes stream = compress(in).stream;
    const auto codes = codes_of(stream);
    ASSERT_EQ(codes.back().width, 12u);

    const RefillModel m = refill_model(stream, codes);
    const auto& refills = m.refills;
    const auto& output_of = m.output_of;

    for (size_t cut = 1; cut < stream.size(); ++cut) {
        size_t decoded = codes.size();
        for (const RefillModel::Refill& r : refills)
            if (r.needs > cut) { decoded = r.code; break; }
        const Expanded e = expand(Bytes(stream.begin(), stream.begin() + long(cut)));
        ASSERT_EQ(e.status, -1) << "cut=" << cut;
        ASSERT_EQ(e.data.size(), output_of[decoded]) << "cut=" << cut;
        ASSERT_TRUE(std::equal(e.data.begin(), e.data.end(), in.begin())) << "cut=" << cut;
    }
}

// Whole runs: each byte reaches a per-byte sink before the source is read
// again, so it goes out once the source has given exactly what the refills
// up to its code needed.  Streams: one that fills the table three times, and
// one of 12-bit literals whose clear code is the last code before a refill,
// so that the new cycle's first code refills the window.
TEST(Expand, EachStringReachesTheSinkBeforeTheNextRead) {
    std::vector<uint32_t> literals{256};
    for (uint32_t i = 0; i < 4000; ++i) literals.push_back(65 + i % 26);
    literals.push_back(257);
    const auto wide = codes_of(build_stream(8, literals));
    const RefillModel plain = refill_model(build_stream(8, literals), wide);
    const auto late = std::find_if(plain.refills.begin(), plain.refills.end(),
                                   [&](const RefillModel::Refill& r) { return r.code > 0 && wide.at(r.code - 1).width == 12; });
    ASSERT_NE(late, plain.refills.end());
    std::vector<uint32_t> clear_at_refill(literals.begin(), literals.begin() + long(late->code));
    clear_at_refill.back() = 256;
    for (uint32_t c : {65u, 66u, 257u}) clear_at_refill.push_back(c);
    for (const Bytes& stream : {compress(make_data(12000, 23, 256, 0)).stream, build_stream(8, clear_at_refill)}) {
        const auto codes = codes_of(stream);
        ASSERT_GE(std::count_if(codes.begin(), codes.end(), [](const CodeAt& c) { return c.code == 256; }), 2);
        const RefillModel m = refill_model(stream, codes);
        std::vector<size_t> want;
        for (size_t r = 0; r < m.refills.size(); ++r) {
            const size_t to = r + 1 < m.refills.size() ? m.refills[r + 1].code : codes.size();
            want.resize(m.output_of[to], m.refills[r].needs);
        }
        const ReadAt run = read_at_each_byte(stream);
        ASSERT_EQ(run.status, kLzOk);
        EXPECT_EQ(run.at, want) << stream.size() << "-byte stream";
    }
}

TEST(ExpandAccepts, HighBytesReachTheSinkAsBytes) {
    Bytes in;
    for (int i = 0; i < 2000; ++i) in.push_back(uint8_t(0x80 + (i * 7) % 128));
    const Expanded e = expand(compress(in).stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == in);
}

}  // namespace
}  // namespace vond::test
