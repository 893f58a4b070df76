// The engine against libgif, a real and independent reader and writer of the
// same code stream (minimum code size 8).
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/comp.h"
#include "engine/decomp.h"
#include "tests/support/codes.h"
#include "tests/support/gif.h"
#include "tests/support/streams.h"

namespace vond::test {
namespace {

struct PeerInput {
    const char* name;
    Bytes pixels;   // a multiple of kGifWidth
};

std::vector<PeerInput> peer_inputs() {
    const size_t n = 256 * kGifWidth;   // fills the table many times over
    return {
        {"random", make_data(n, 31, 256, 0)},
        {"repetitive", make_data(n, 32, 256, 70)},
        {"few_colours", make_data(n, 33, 8, 20)},
        {"one_colour", Bytes(n, 0x07)},
        {"one_row", make_data(kGifWidth, 34, 256, 10)},
    };
}

Bytes compress(const Bytes& in) {
    MemSource src{in};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), kLzOk);
    return sink.data;
}

class GifPeer : public ::testing::TestWithParam<PeerInput> {};

// libgif packs the same codes, with two differences of its own: it cuts its
// data into blocks of 255 where we cut at 254 or 255, and it sends its clear
// code one code earlier when the table fills (after entry 4094 where we use
// entry 4095 too).  So its codes must equal ours up to its first clear code,
// and ours must send one more code there, then the clear code.
TEST_P(GifPeer, LibgifPacksTheSameCodesUntilTheTableFills) {
    const Bytes& px = GetParam().pixels;
    const Bytes theirs = gif_image_data(gif_encode(px));
    const Bytes ours = compress(px);
    ASSERT_EQ(ours[0], theirs[0]);
    const auto a = codes_of(ours), b = codes_of(theirs);
    auto clear = std::find(b.begin() + 1, b.end(), CodeAt{256, 12});
    if (clear == b.end()) {
        EXPECT_TRUE(a == b) << "our codes differ from libgif's";
        EXPECT_TRUE(layout_of(ours).packed == layout_of(theirs).packed);
        return;
    }
    const size_t n = size_t(clear - b.begin());
    ASSERT_GT(a.size(), n + 1);
    EXPECT_TRUE(std::equal(b.begin(), clear, a.begin())) << "our codes differ from libgif's";
    EXPECT_EQ(a[n + 1], (CodeAt{256, 12}));
}

TEST_P(GifPeer, WeReadWhatLibgifWrites) {
    const Bytes& px = GetParam().pixels;
    const Bytes theirs = gif_image_data(gif_encode(px));
    MemSource src{theirs};
    MemSink sink;
    ASSERT_EQ(LZDecompress(src.as_source(), sink.as_sink()), kLzOk);
    EXPECT_TRUE(sink.data == px);
    EXPECT_EQ(src.calls, theirs.size());
}

TEST_P(GifPeer, LibgifReadsWhatWeWrite) {
    const Bytes& px = GetParam().pixels;
    const int height = int(px.size() / kGifWidth);
    EXPECT_TRUE(gif_decode(gif_wrap(compress(px), kGifWidth, height)) == px);
}

INSTANTIATE_TEST_SUITE_P(Engine, GifPeer, ::testing::ValuesIn(peer_inputs()),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace vond::test
