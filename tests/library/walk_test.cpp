// One walk behind every reader: on crafted damage, list, test, extract,
// delete and the table of contents see the same members and the same
// findings, and each acts on them as its own rule says.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>

#include "include/vondapi.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

// The member's view as "name:finding", where the finding is "ok" or the
// walk's verdict; a run of zero headers shows its length.
std::string view_of(const MemberReport& r) {
    const bool ok = r.verdict == Verdict::kGood &&
                    (r.outcome == Outcome::kListed || r.outcome == Outcome::kTested ||
                     r.outcome == Outcome::kExtracted);
    std::string name = r.verdict == Verdict::kZeroRun ? cat("zeros*", std::to_string(r.count)) : r.name;
    return cat(name, ":", ok ? std::string("ok") : std::string(verdict_text(r.verdict)));
}

struct Seen {
    std::vector<std::string> members;
    std::vector<Verdict> library;       // findings about the library as a whole
    int16_t result = 0;
};

Seen walk_with(LibResult (*op)(const char*, const std::vector<std::string>&, const LibOptions&), int dir_fd) {
    Seen seen;
    LibOptions o;
    o.match = Match::kDos;
    o.dir_fd = dir_fd;
    o.report = [&](const MemberReport& r) { seen.members.push_back(view_of(r)); };
    o.on_error = [&](const LibErrorInfo& e) {
        if (e.subject == Subject::kLibrary && e.verdict != Verdict::kGood) seen.library.push_back(e.verdict);
    };
    seen.result = op("lib.vnd", {"*"}, o).result;
    return seen;
}

using WalkTest = InTempDir;

TEST_F(WalkTest, EveryReaderSeesTheSameMembersAndTheSameDamage) {
    const FileBytes packed_abc = [this] {
        put("p.in", repeated_text(500));
        EXPECT_GT(compress_file((dir / "p.in").c_str(), (dir / "p.out").c_str()), 0);
        FileBytes b = read_file(dir / "p.out");
        std::filesystem::remove(dir / "p.in");
        std::filesystem::remove(dir / "p.out");
        return b;
    }();
    const auto packed_n = static_cast<int32_t>(packed_abc.size());
    const std::string past_end = verdict_text(Verdict::kPastEnd);
    const std::string cut = verdict_text(Verdict::kCutHeader);
    struct Case {
        const char* what;
        LibBytes lib;
        std::vector<std::string> walk;      // what list and test both see, in order
        bool cut_header;                    // bytes after the last member
        int32_t toc;                        // Vond's count of members
        bool update_fails;                  // the damage keeps an update from rewriting it
        std::optional<LibBytes> after_delete = {};  // when not the library without its first member
    };
    const LibBytes a = LibBytes().stored("a", "aaa");
    const std::vector<Case> cases = {
        {"a negative packed size ends the walk", LibBytes(a).member('S', -5, -5, "b", {}).stored("c", "c"),
         {"a:ok", cat("b:", verdict_text(Verdict::kNegativePacked))}, false, 1, true},
        {"data past the end of the file", LibBytes(a).member('L', 1000, 2000, "b", bytes_of("\x07VOND\x1A....")),
         {"a:ok", cat("b:", past_end)}, false, 2, true},
        {"data one byte short", LibBytes(a).member('S', 4, 4, "b", bytes_of("bbb")), {"a:ok", cat("b:", past_end)},
         false, 2, true},
        {"a header cut short", LibBytes(a).raw({'S', 5, 0, 0, 0, 5}), {"a:ok"}, true, 1, false},
        {"garbage after the last member", LibBytes(a).raw(FileBytes(40, 'x')), {"a:ok", cat("xxxxxxxxxxxxx:", past_end)},
         false, 2, true},
        {"a good member after a bad one",
         LibBytes(a).member('S', 3, 5, "b", bytes_of("bbb")).stored("c", "c"),
         {"a:ok", cat("b:", verdict_text(Verdict::kStoredSizes)), "c:ok"}, false, 3, false},
        {"a name without a zero", LibBytes(a).member('S', 1, 1, "thirteenbytes", bytes_of("t")),
         {"a:ok", cat("thirteenbytes:", verdict_text(Verdict::kNoZero))}, false, 2, false},
        {"a duplicate", LibBytes(a).stored("b", "b").stored("a", "second"),
         {"a:ok", "b:ok", cat("a:", verdict_text(Verdict::kDuplicate))}, false, 3, false, LibBytes().stored("b", "b")},
        {"an unsafe name", LibBytes(a).stored("../up", "up"),
         {"a:ok", cat("../up:", verdict_text(Verdict::kUnsafeName))}, false, 2, false},
        {"a run of zero headers", LibBytes(a).raw(FileBytes(26 * 10, 0)).stored("c", "c"),
         {"a:ok", cat("zeros*10:", verdict_text(Verdict::kZeroRun)), "c:ok"}, false, 12, false},
        {"a compressed member of a negative size", LibBytes(a).member('L', packed_n, -1, "b", packed_abc),
         {"a:ok", cat("b:", verdict_text(Verdict::kNegativeSize))}, false, 2, false},
        {"a compressed member without its signature",
         LibBytes(a).member('L', 10, 20, "b", bytes_of("\x07VONDX....")),
         {"a:ok", cat("b:", verdict_text(Verdict::kBadSignature))}, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("lib.vnd", c.lib.bytes);
        const std::vector<Verdict> library = c.cut_header ? std::vector<Verdict>{Verdict::kCutHeader}
                                                          : std::vector<Verdict>{};
        bool sound = !c.cut_header;
        for (const std::string& m : c.walk) sound = sound && m.ends_with(":ok");

        const Seen listed = walk_with(lib_list, AT_FDCWD);
        EXPECT_EQ(listed.members, c.walk);
        EXPECT_EQ(listed.library, library);
        EXPECT_EQ(listed.result, 0);

        const Seen tested = walk_with(lib_test, AT_FDCWD);
        EXPECT_EQ(tested.members, c.walk);
        EXPECT_EQ(tested.library, library);
        EXPECT_EQ(tested.result, sound ? 0 : VOND_EXTRACT_FAILED);

        // Extraction fails what it can't write; a duplicate is written again,
        // the later member winning; bytes after the last member fail nothing.
        std::filesystem::create_directory(dir / "out");
        const int out_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
        const Seen extracted = walk_with(lib_extract, out_fd);
        close(out_fd);
        std::vector<std::string> written;
        bool failed = false;
        for (std::string m : c.walk) {
            if (m.ends_with(cat(":", verdict_text(Verdict::kDuplicate)))) m = m.substr(0, m.find(':')) + ":ok";
            failed = failed || !m.ends_with(":ok");
            if (m.ends_with(":ok")) written.push_back(m.substr(0, m.find(':')));
        }
        EXPECT_EQ(extracted.members.size(), c.walk.size());
        EXPECT_EQ(extracted.library, library);
        EXPECT_EQ(extracted.result, failed ? VOND_EXTRACT_FAILED : 0);
        std::sort(written.begin(), written.end());
        written.erase(std::unique(written.begin(), written.end()), written.end());
        EXPECT_EQ(names_in(dir / "out"), written);
        std::filesystem::remove_all(dir / "out");

        std::vector<tagModuleHeader> headers;
        EXPECT_EQ(lib_table_of_contents("lib.vnd", headers), c.toc);

        // Deleting the sound first member: damage that hides what follows
        // keeps the library as it was; any other is carried over as it stands.
        ErrorLog log;
        LibOptions o;
        o.on_error = log.hook();
        EXPECT_EQ(lib_delete("lib.vnd", {"a"}, o).result, c.update_fails ? VOND_ERR_FATAL : 0);
        if (c.update_fails) {
            EXPECT_EQ(read_file(dir / "lib.vnd"), c.lib.bytes);
            ASSERT_GE(log.causes.size(), 2u);
            EXPECT_EQ(log.causes.front().verdict, c.walk.back().ends_with(past_end) ? Verdict::kPastEnd
                                                                                   : Verdict::kNegativePacked);
        } else if (c.after_delete) {
            EXPECT_EQ(read_file(dir / "lib.vnd"), c.after_delete->bytes);   // both members of the name
        } else {
            FileBytes expect = c.lib.bytes;
            const auto a_at = expect.begin() + kLibHeaderSize;
            expect.erase(a_at, a_at + kModuleHeaderSize + 3);
            if (c.cut_header) expect.resize(expect.size() - 6);
            EXPECT_EQ(read_file(dir / "lib.vnd"), expect);
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.vnd"});
    }
}

}  // namespace
}  // namespace vond::test
