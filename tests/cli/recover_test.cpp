// recover end to end: the report as lines and as JSON, files and a new
// library, the exit status, and what is refused.
#include <nlohmann/json.hpp>

#include <sstream>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

// Runs recover on a library damaged in known places and checks the report, the files or new
// library it makes, and the exit status. make_damaged() writes old.vl and keeps the offsets of its
// parts, from which the tests work out the expected byte ranges; line() joins pieces into one
// expected line of output with its line end. Each test calls make_damaged() first, as the offsets
// are zero until then. Status 3 means something was lost, 0 that all came back, 1 that a file
// could not be opened or made, and 2 a wrong command line.
template <class... Pieces>
std::string line(const Pieces&... pieces) {
    std::ostringstream s;
    (s << ... << pieces);
    s << '\n';
    return s.str();
}

class RecoverCliTest : public CliTest {
protected:
    // A library of four members: a.txt (compressed), b.bin (stored), a.txt
    // again, c.txt (compressed); then the second member's header wiped and
    // the last member cut short.
    void make_damaged() {
        const std::string a = compressed_of(text_of(4000)), c = compressed_of(text_of(9000));
        const std::string lib = raw_library({{'L', "a.txt", a, 4000},
                                             {'S', "b.bin", noise_of(300), 300},
                                             {'L', "a.txt", a, 4000},
                                             {'L', "c.txt", c, 9000}});
        // The first member starts at offset 64, and each member is a header of 26 bytes followed
        // by its packed data. If a.txt packed to 1000 bytes, b.bin would start at 64 + 26 + 1000 =
        // 1090 and the second a.txt at 1090 + 26 + 300 = 1416.
        b_at_ = 64 + 26 + static_cast<int64_t>(a.size());
        a2_at_ = b_at_ + 26 + 300;
        c_at_ = a2_at_ + 26 + static_cast<int64_t>(a.size());
        std::string damaged = lib;
        // Overwrites with as many bytes as it removes, so that the offsets worked out above still
        // hold.
        damaged.replace(static_cast<std::size_t>(b_at_), 26, std::string(26, '\0'));
        // Cuts into the packed data of c.txt, whose header stays whole and still states 9000
        // bytes.
        damaged.resize(damaged.size() - 50);
        length_ = static_cast<int64_t>(damaged.size());
        put("old.vl", damaged);
    }

    int64_t b_at_ = 0, a2_at_ = 0, c_at_ = 0, length_ = 0;
};

TEST_F(RecoverCliTest, IntoADirectoryWithALineForEveryFinding) {
    make_damaged();
    // The directory out is not there yet; recover makes it.
    const Ran r = run({"recover", "-d", "out", "old.vl"});
    EXPECT_EQ(r.code, 3) << r.err;
    // Losses are findings, told on standard output and by the status, so nothing goes to standard
    // error.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in("out"), (std::vector<std::string>{"a.txt", "a~1.txt", "c.txt.partial"}));
    EXPECT_EQ(get("out/a.txt"), text_of(4000));
    EXPECT_EQ(get("out/a~1.txt"), text_of(4000));
    EXPECT_EQ(mtime_of(at("out/a~1.txt")).tv_sec, kStamp) << "the member's date";
    const std::string part = get("out/c.txt.partial");
    // How much of c.txt survives depends on the compressor, so the test asks only that it be the
    // beginning of the text, and uses its length in the expected report.
    EXPECT_EQ(part, text_of(9000).substr(0, part.size()));
    EXPECT_EQ(r.out, line("whole    a.txt") +
                         line("lost     offsets ", b_at_, " to ", a2_at_ - 1, ": ", a2_at_ - b_at_,
                              " bytes that held nothing recoverable") +
                         line("whole    a.txt as a~1.txt (found by a scan, at offset ", a2_at_, ")") +
                         line("partial  c.txt as c.txt.partial: ", part.size(), " of 9000 bytes") +
                         line("old.vl: 2 members recovered whole, 1 in part; 1 byte range (", a2_at_ - b_at_,
                              " bytes) held nothing recoverable"));

    // Again into the same directory: nothing there is written over.
    const Ran again = run({"-q", "recover", "-d", "out", "old.vl"});
    EXPECT_EQ(again.code, 3) << again.err;
    // Numbers go on from those already taken, a~2 and a~3, and stand before the extension, as in
    // c~1.txt.partial.
    EXPECT_EQ(names_in("out"), (std::vector<std::string>{"a.txt", "a~1.txt", "a~2.txt", "a~3.txt", "c.txt.partial",
                                                         "c~1.txt.partial"}));
    EXPECT_EQ(again.out.find("old.vl: "), std::string::npos) << "no summary under -q";
}

TEST_F(RecoverCliTest, JsonReport) {
    make_damaged();
    const Ran r = run({"recover", "--json", "-d", "out", "old.vl"});
    EXPECT_EQ(r.code, 3) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["library"], "old.vl");
    ASSERT_EQ(j["members"].size(), 3u);
    const auto& first = j["members"][0];
    EXPECT_EQ(first["name"], "a.txt");
    EXPECT_EQ(first["state"], "whole");
    EXPECT_EQ(first["as"], "a.txt");
    EXPECT_EQ(first["found"], "chain");
    EXPECT_EQ(first["offset"], 64);
    // An end is the offset just past the member, here the start of b.bin.
    EXPECT_EQ(first["end"], b_at_);
    EXPECT_EQ(first["method"], "LZW");
    EXPECT_EQ(first["had"], 4000);
    EXPECT_EQ(first["date"], "2001-02-03 04:05:06");
    EXPECT_EQ(j["members"][1]["as"], "a~1.txt");
    // The wiped header breaks the chain from member to member, so the second a.txt can only be
    // found by a scan.
    EXPECT_EQ(j["members"][1]["found"], "scan");
    const auto& last = j["members"][2];
    EXPECT_EQ(last["state"], "partial");
    EXPECT_EQ(last["as"], "c.txt.partial");
    EXPECT_EQ(last["size"], 9000);
    EXPECT_EQ(last["had"], get("out/c.txt.partial").size());
    // The member ends where the shortened file does, not where its header would put it.
    EXPECT_EQ(last["end"], length_);
    // Here "to" is the offset just past the range, one more than in the printed line. Both sides
    // are parsed values, so the line end that line() adds does no harm.
    EXPECT_EQ(j["lost"], nlohmann::json::parse(
                             line("[{\"from\":", b_at_, ",\"to\":", a2_at_, ",\"bytes\":", a2_at_ - b_at_, "}]")));
    EXPECT_EQ(j["totals"]["whole"], 2);
    EXPECT_EQ(j["totals"]["partial"], 1);
    EXPECT_EQ(j["totals"]["lost_ranges"], 1);
    EXPECT_EQ(j["totals"]["lost_bytes"], a2_at_ - b_at_);
    EXPECT_EQ(j["totals"]["checks_ran_out"], false);
}

TEST_F(RecoverCliTest, IntoANewLibraryThatTests) {
    make_damaged();
    const Ran r = run({"recover", "-o", "new.vl", "old.vl"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("partial  c.txt: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of 9000 bytes, left out\n"), std::string::npos) << r.out;
    // The second a.txt gets its new name in a library too, and the members keep the old library's
    // order.
    EXPECT_EQ(run({"list", "-1", "new.vl"}).out, "a.txt\na~1.txt\n");
    EXPECT_EQ(run({"test", "new.vl"}).code, 0);

    // A sound library comes back whole: status 0.
    const Ran sound = run({"recover", "-d", "again", "new.vl"});
    EXPECT_EQ(sound.code, 0) << sound.err;
    // With the chain unbroken, no member is marked as found by a scan.
    EXPECT_EQ(sound.out, line("whole    a.txt") + line("whole    a~1.txt") +
                             line("new.vl: 2 members recovered whole, 0 in part; 0 byte ranges (0 bytes) held "
                                  "nothing recoverable"));

    // A new library never goes over a file.
    const Ran taken = run({"recover", "-o", "new.vl", "old.vl"});
    EXPECT_EQ(taken.code, 1);
    EXPECT_NE(taken.err.find("vond: error: new.vl: File exists"), std::string::npos) << taken.err;
    // Refused before any finding is reported, and the listing below shows the existing library
    // still in place.
    EXPECT_EQ(taken.out, "");
    EXPECT_EQ(run({"list", "-1", "new.vl"}).out, "a.txt\na~1.txt\n");
}

TEST_F(RecoverCliTest, RefusedBeforeAnythingIsMade) {
    make_damaged();
    // In turn: no destination, two destinations, no library, and two libraries.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"recover", "old.vl"},
             {"recover", "-d", "out", "-o", "new.vl", "old.vl"},
             {"recover", "-d", "out"},
             {"recover", "-d", "out", "old.vl", "more.vl"}}) {
        const Ran r = run(args);
        EXPECT_EQ(r.code, 2) << args.size() << r.err;
        EXPECT_EQ(r.out, "");
    }
    const Ran missing = run({"recover", "--json", "-d", "out", "missing.vl"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("vond: error: missing.vl: No such file or directory"), std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.out, "") << "no JSON for a library that could not be opened";
    // Neither out nor new.vl exists, so the refused commands and the missing library left no
    // destination behind.
    EXPECT_EQ(names_in(), std::vector<std::string>{"old.vl"});
}

}  // namespace
}  // namespace vond::test
