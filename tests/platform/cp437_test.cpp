// Code page 437 and UTF-8 both ways: every byte round-trips, and text the
// code page can't hold, or that is no UTF-8, is refused rather than mangled.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace vond::platform {
namespace {

TEST(Cp437, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string text = utf8_from_cp437(byte);
        std::string back;
        ASSERT_TRUE(cp437_from_utf8(text, back)) << b;
        EXPECT_EQ(back, byte) << b;
    }
}

TEST(Cp437, NamesBothWays) {
    std::string out;
    ASSERT_TRUE(cp437_from_utf8("caf\u00E9.txt", out));
    EXPECT_EQ(out, "caf\x82.txt");
    ASSERT_TRUE(cp437_from_utf8("\u2591\u00A0", out)) << "three- and two-byte sequences";
    EXPECT_EQ(out, "\xB0\xFF");
    EXPECT_EQ(utf8_from_cp437("a\x84" "b.t\xFEt"), "a\u00E4b.t\u25A0t");
}

TEST(Cp437, RefusesWhatItCannotHold) {
    const std::string refused[] = {
        "\u20AC.txt",           // the euro sign: no byte for it
        "\u263A",               // a symbol outside the table
        "\xF0\x9F\x98\x80",     // beyond the basic plane
        "caf\xE9",              // a Latin-1 byte, no UTF-8
        "\xC0\xAE",             // an overlong '.'
        "\xED\xA0\x80",         // a surrogate
        "\xE2\x96",             // cut short
    };
    std::string out;
    for (const std::string& text : refused) EXPECT_FALSE(cp437_from_utf8(text, out)) << text;
}

}  // namespace
}  // namespace vond::platform
