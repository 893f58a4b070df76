// Code page 437 and UTF-8: every byte of the code page round-trips, and
// text the code page can't hold, or that is not UTF-8, is refused.
#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace vond::platform {
namespace {

TEST(Cp437, KnownBytesAsUtf8) {
    struct Case {
        std::string bytes, utf8;
    };
    const Case cases[] = {
        {"readme.txt", "readme.txt"},
        {"\x80", "\u00C7"},          // first of the high half
        {"\x9E", "\u20A7"},          // three UTF-8 bytes
        {"\xE1", "\u00DF"},
        {"\xFF", "\u00A0"},          // last
        {"a\x84" "b.t\xFEt", "a\u00E4b.t\u25A0t"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_from_cp437(c.bytes), c.utf8) << c.bytes;
}

TEST(Cp437, EveryByteRoundTripsAndOnlyTheCodePagesCharactersGoBack) {
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = utf8_from_cp437(byte);
        EXPECT_EQ(utf8.size() == 1, b < 0x80) << b;
        std::string back;
        ASSERT_TRUE(cp437_from_utf8(utf8, back)) << b;
        EXPECT_EQ(back, byte) << b;
    }
    std::string out;
    EXPECT_TRUE(cp437_from_utf8("caf\xC3\xA9.txt", out));      // café.txt
    EXPECT_EQ(out, "caf\x82.txt");
    const char* refused[] = {
        "\xE2\x82\xAC",         // the euro sign: not in the code page
        "caf\xC3",              // a sequence cut short
        "\xC3\x28",             // a lead byte without its continuation
        "\x80",                 // a stray continuation
        "\xC1\xA9",             // an overlong form of an ASCII byte
        "\xED\xA0\x80",         // a surrogate
        "\xF4\x90\x80\x80",     // past U+10FFFF
    };
    for (const char* text : refused) EXPECT_FALSE(cp437_from_utf8(text, out)) << text;
}

}  // namespace
}  // namespace vond::platform
