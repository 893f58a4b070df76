// Members whose streams end at every point of the code table's life, read
// back by every walk that expands them: the test, extraction to files on the
// walk's thread and on workers, and extraction into memory.  The walk and
// each worker expand member after member in one block of their own, so each
// member here follows longer ones that left their output and their table
// behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/library/lib_fixture.h"
#include "tests/support/codes.h"

namespace vond::test {
namespace {

class MemberSizesTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        std::filesystem::create_directories(dir / "src");
        std::filesystem::create_directories(dir / "out");
        const Bytes text = make_data(100000, 41, 256, 45);
        std::vector<TablePoint> points = table_points(text, 8);
        ASSERT_TRUE(std::any_of(points.begin(), points.end(), [](const TablePoint& p) { return p.cycle == 2; }));
        // Gathered shortest first, so that the library holds them longest
        // first (an add puts each new member before the one gathered
        // before it): every member is expanded after longer ones.
        std::sort(points.begin(), points.end(),
                  [](const TablePoint& a, const TablePoint& b) { return a.length < b.length; });
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string name = cat("p", std::to_string(100 + i), ".txt");
            const FileBytes member(text.begin(), text.begin() + long(points[i].length));
            write_file(dir / cat("src/", name), member);
            members.emplace_back(name, member);
        }
        src_fd = open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
        out_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
        LibOptions add;
        add.dir_fd = src_fd;
        std::vector<std::string> names;
        for (const auto& m : members) names.push_back(m.first);
        ASSERT_EQ(lib_add("lib.vnd", names, add).result, 0);
        // Most members are stored compressed, so that the walks expand them.
        std::vector<tagModuleHeader> headers;
        ASSERT_EQ(lib_table_of_contents("lib.vnd", headers), static_cast<int32_t>(members.size()));
        ASSERT_GE(std::count_if(headers.begin(), headers.end(), [](const tagModuleHeader& h) { return h.cPackType == 'L'; }),
                  long(members.size()) - 6);
        for (const tagModuleHeader& h : headers) library_order.emplace_back(h.szFileName);
        ASSERT_EQ(library_order.front(), members.back().first);
    }
    void TearDown() override {
        close(src_fd);
        close(out_fd);
        InTempDir::TearDown();
    }

    std::vector<std::pair<std::string, FileBytes>> members;     // as gathered
    std::vector<std::string> library_order;                     // longest first
    int src_fd = -1, out_fd = -1;
};

TEST_F(MemberSizesTest, EveryWalkGivesEveryMemberBack) {
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.first);
    LibOptions test;
    int tested = 0;
    test.report = [&tested](const MemberReport& r) { tested += r.outcome == Outcome::kTested; };
    EXPECT_EQ(lib_test("lib.vnd", names, test).result, 0);
    EXPECT_EQ(tested, static_cast<int>(members.size()));

    FileBytes all;
    for (const std::string& name : library_order) {
        const FileBytes bytes = read_file(dir / cat("src/", name));
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    FileBytes got(all.size() + 1);
    std::size_t written = 0;
    EXPECT_EQ(lib_extract_to_memory("lib.vnd", names, got.data(), got.size(), written, test).result, 0);
    got.resize(written);
    EXPECT_TRUE(got == all);

    // On the walk's thread, then in batches on workers, then one member a job.
    struct Way {
        int workers;
        int32_t min_size;
    };
    for (const Way& way : {Way{1, 64 << 10}, Way{3, 64 << 10}, Way{3, 0}}) {
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        close(out_fd);
        out_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
        LibOptions extract;
        extract.dir_fd = out_fd;
        extract.workers = way.workers;
        extract.worker_min_size = way.min_size;
        EXPECT_EQ(lib_extract("lib.vnd", names, extract).result, 0);
        for (const auto& [name, bytes] : members)
            EXPECT_TRUE(read_file(dir / cat("out/", name)) == bytes)
                << name << " (" << bytes.size() << " bytes), " << way.workers << " workers, min " << way.min_size;
    }
}

}  // namespace
}  // namespace vond::test
