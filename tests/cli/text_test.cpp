// The tool's pure text helpers: escapes, DOS stamps, the
// progress line's width.
#include <gtest/gtest.h>

#include "cli/console.h"
#include "cli/text.h"

namespace vond::cli {
namespace {

TEST(CliText, PrintableEscapesControlCharacters) {
    EXPECT_EQ(printable("a.txt"), "a.txt");
    EXPECT_EQ(printable("\x1b[2J\x7f\n"), "\\x1B[2J\\x7F\\x0A");
    // The letter is the bytes C3 87, so escaping by byte value, with 80 to 9F taken as controls,
    // would break it.
    EXPECT_EQ(printable("\u00C7"), "\u00C7") << "UTF-8 stays as it is";
}

TEST(CliText, DosWordsAsDateAndTime) {
    EXPECT_EQ(dos_datetime_text(0x0021, 0x0000), "1980-01-01 00:00:00");
    // 0x2A43 holds 21, 2 and 3 in 7, 4 and 5 bits: 1980 + 21, February, the 3rd. 0x20A3 holds 4, 5
    // and 3, and seconds count in twos, giving 6.
    EXPECT_EQ(dos_datetime_text(0x2A43, 0x20A3), "2001-02-03 04:05:06");
    EXPECT_EQ(dos_datetime_text(0xFF9F, 0xBF7D), "2107-12-31 23:59:58");
    EXPECT_EQ(dos_datetime_text(0x0000, 0xFFFF), "1980-00-00 31:63:62") << "shown as the words say";
}

TEST(CliText, ProgressLineFitsItsTerminal) {
    EXPECT_EQ(progress_text(3 << 20, 12 << 20, 2.0, "a.txt", 80), "3.0 MiB / 12.0 MiB  1.5 MiB/s  a.txt");
    EXPECT_EQ(progress_text(512, -1, 0.0, "", 80), "512 B");
    for (int columns : {1, 10, 30, 40}) {
        const std::string line = progress_text(1 << 30, int64_t{5} << 30, 1.0, "a-long-member-name.txt", columns);
        // One column stays free, so a single-column terminal gets an empty line.
        EXPECT_LE(line.size(), static_cast<std::size_t>(columns > 1 ? columns - 1 : 0)) << columns;
    }
    // Of 23 usable columns the figures and gaps take 18, which leaves 5 for the name.
    EXPECT_EQ(progress_text(0, 0, 1.0, "abcdefghijkl", 24), "0 B / 0 B  0 B/s  hijkl") << "the name's end kept";
}

}  // namespace
}  // namespace vond::cli
