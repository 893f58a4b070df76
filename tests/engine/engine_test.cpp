// The LZW engine: exact streams, round trips, how far the decoder reads, and
// every way a run can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/comp.h"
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

    const Expanded e = expand(c.stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == rt.input);
    EXPECT_EQ(e.source_calls, c.stream.size());

    EXPECT_TRUE(compress(rt.input, rt.s).stream == c.stream) << "a second run wrote other bytes";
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

TEST(Engine, EndCodeReachingByte255GoesOutAsBlocksOf255And1) {
    // Searched, not guessed: the first length whose end code starts in byte
    // 253 of the block with codes of 10 or more bits.
    const Bytes pool = make_data(20000, 12, 256, 0);
    bool found = false;
    for (size_t n = 300; n < pool.size() && !found; ++n) {
        const Bytes in(pool.begin(), pool.begin() + long(n));
        const Compressed c = compress(in);
        const StreamLayout l = layout_of(c.stream);
        if (l.blocks.size() >= 2 && l.blocks.back() == 1 && l.blocks[l.blocks.size() - 2] == 255) {
            found = true;
            const Expanded e = expand(c.stream);
            EXPECT_EQ(e.status, kLzOk);
            EXPECT_TRUE(e.data == in);
            EXPECT_EQ(e.source_calls, c.stream.size());
        }
    }
    EXPECT_TRUE(found);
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

// A table allocation that fails, for both directions.
void* no_memory(std::size_t) { return nullptr; }
void never_released(void*) { ADD_FAILURE() << "released a block never allocated"; }

TEST(EngineFails, NoMemoryForTheTableCallsNothing) {
    const TableMemory none{no_memory, never_released};
    MemSource src{hex("08 03 00 03 02 00")};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink(), none), kLzNoMemory);
    EXPECT_EQ(LZDecompress(src.as_source(), sink.as_sink(), none), kLzNoMemory);
    EXPECT_EQ(src.calls, 0u);
    EXPECT_EQ(sink.calls, 0u);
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
    // How far a full run had read the source when it handed over each byte.
    struct ReadAt {
        MemSource src;
        std::vector<size_t> at;
    } full{MemSource{stream}, {}};
    ASSERT_EQ(LZDecompress(full.src.as_source(), {[](void* ctx, uint16_t) {
                                                      auto* r = static_cast<ReadAt*>(ctx);
                                                      r->at.push_back(r->src.calls);
                                                      return uint16_t(0);
                                                  },
                                                  &full}),
              0);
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
};

class ExpandRejects : public ::testing::TestWithParam<BadStream> {};

TEST_P(ExpandRejects, WithCorruptStatus) {
    const BadStream& b = GetParam();
    const Expanded e = expand(build_stream(b.s, b.codes));
    EXPECT_EQ(e.status, b.status);
    EXPECT_EQ(e.data, hex(b.output));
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
    codes.insert(codes.end(), {65, 4095, 66, 257});
    const Expanded e = expand(build_stream(8, codes));
    ASSERT_EQ(e.status, kLzOk);
    Bytes want(3839, 0x30);
    want.push_back(65);
    // Entry 4095 is the last string added: the previous code (0x30) plus the
    // first byte of the code after it (0x30).
    want.insert(want.end(), {0x30, 0x30, 66});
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

TEST(ExpandAccepts, HighBytesReachTheSinkAsBytes) {
    Bytes in;
    for (int i = 0; i < 2000; ++i) in.push_back(uint8_t(0x80 + (i * 7) % 128));
    const Expanded e = expand(compress(in).stream);
    EXPECT_EQ(e.status, kLzOk);
    EXPECT_TRUE(e.data == in);
}

}  // namespace
}  // namespace vond::test
