// CompressData / ExpandData behind the C boundary: what the host's values
// mean, and the count that must stop before it can pass its limit.
#include <gtest/gtest.h>

#include "api/vondapi_data.h"
#include "engine/comp.h"
#include "tests/support/streams.h"

namespace vond::test {
namespace {

// The host's routines take no context: one feed and one collection per test.
std::vector<uint16_t> g_feed;
size_t g_next = 0;
Bytes g_got;

uint16_t VONDAPI_CALL feed() { return g_next < g_feed.size() ? g_feed[g_next++] : 0xFFFF; }
uint16_t VONDAPI_CALL collect(uint16_t c) {
    g_got.push_back(static_cast<uint8_t>(c));
    return 0;
}
void set_feed(const Bytes& bytes) {
    g_feed.assign(bytes.begin(), bytes.end());
    g_next = 0;
    g_got.clear();
}

Bytes stream_of(const Bytes& in) {
    MemSource src{in};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), 0);
    return sink.data;
}

// The host gets at most `limit` bytes: one byte more fails the run (the
// result's own limit, INT32_MAX, lowered here so that the run stays small).
TEST(DataFunctions, OutputStopsAtTheLimit) {
    const Bytes data = make_data(20000, 3);
    const Bytes stream = stream_of(data);
    const auto n = static_cast<int32_t>(data.size());
    const auto m = static_cast<int32_t>(stream.size());
    struct Case { bool expand; int32_t limit; int32_t result; size_t got; };
    for (Case c : {Case{true, INT32_MAX, n, data.size()}, Case{true, n, n, data.size()},
                   Case{true, n - 1, -1, data.size() - 1}, Case{true, 0, -1, 0},
                   Case{false, INT32_MAX, m, stream.size()}, Case{false, m, m, stream.size()},
                   Case{false, m - 1, -1, stream.size() - 1}, Case{false, 1, -1, 1}}) {
        set_feed(c.expand ? stream : data);
        const Bytes& want = c.expand ? data : stream;
        const int32_t r = c.expand ? expand_data(feed, collect, c.limit) : compress_data(feed, collect, c.limit);
        EXPECT_EQ(r, c.result) << c.expand << " " << c.limit;
        EXPECT_EQ(g_got, Bytes(want.begin(), want.begin() + long(c.got))) << c.expand << " " << c.limit;
    }
}

// Values of 0x0100..0x7FFF are neither a byte nor a status: a data byte, a
// count byte or the size byte that comes as one fails the run, as a host's
// error value does; none is cut to 8 bits.
TEST(DataFunctions, ValuesAboveAByteFailTheRun) {
    struct Case { const char* what; std::vector<uint16_t> feed; };
    const std::vector<Case> cases = {
        {"data byte 0x100", {0x08, 0x03, 0x100, 0x03, 0x02, 0x00}},
        {"data byte 0x7FFF", {0x08, 0x03, 0x7FFF, 0x03, 0x02, 0x00}},
        {"count byte 0x103", {0x08, 0x103, 0x00, 0x03, 0x02, 0x00}},
        {"size byte 0x108", {0x108, 0x03, 0x00, 0x03, 0x02, 0x00}},
        {"host error 0x8000", {0x08, 0x03, 0x8000, 0x03, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        g_feed = c.feed;
        g_next = 0;
        g_got.clear();
        EXPECT_EQ(expand_data(feed, collect), -1) << c.what;
        EXPECT_TRUE(g_got.empty()) << c.what;
    }
    g_feed = {0x41, 0x100, 0x42};
    g_next = 0;
    EXPECT_EQ(compress_data(feed, collect), -1);
    // The same streams with the value in range expand (control).
    g_feed = {0x08, 0x03, 0x00, 0x03, 0x02, 0x00};
    g_next = 0;
    g_got.clear();
    EXPECT_EQ(expand_data(feed, collect), 0);
}

}  // namespace
}  // namespace vond::test
