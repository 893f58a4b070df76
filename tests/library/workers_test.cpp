// Workers change nothing that anyone sees: for 1, 2, 3 and 8 workers an
// update, an extraction, a test and a walk to a descriptor give the same
// result, the same library or files, and the same reports and errors in the
// same order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <thread>

#include "library/vond_workers.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

constexpr int kWorkerCounts[] = {1, 2, 3, 8};

// What one run gave: its result, then every report and error in order.
struct Trace {
    int result = 0;
    std::vector<std::string> events;
    bool operator==(const Trace&) const = default;
};

// min_size 0: every file and member through the workers, one a job.
LibOptions traced(Trace& t, int workers, int dir_fd, int32_t min_size = 0) {
    LibOptions o;
    o.workers = workers;
    o.worker_min_size = min_size;
    o.dir_fd = dir_fd;
    o.report = [&t](const MemberReport& r) {
        t.events.push_back(cat("report ", r.name, " ", std::to_string(r.size), " ", std::to_string(r.packed_size),
                               std::string(1, r.method), " ", std::to_string(static_cast<int>(r.outcome))));
    };
    o.on_error = [&t](const LibErrorInfo& e) {
        t.events.push_back(cat("error ", std::to_string(e.number), " ", e.name ? e.name : ""));
    };
    return o;
}

uint64_t fnv1a(const FileBytes& b) {
    uint64_t h = 1469598103934665603u;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211u;
    return h;
}

// The files of a directory: name, modification time, size and a hash.
std::vector<std::string> snapshot(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : names_in(dir)) {
        const FileBytes b = read_file(cat(dir, "/", name));
        out.push_back(cat(name, " ", std::to_string(mtime_of(cat(dir, "/", name)).tv_sec), " ",
                          std::to_string(b.size()), " ", std::to_string(fnv1a(b))));
    }
    return out;
}

class WorkersTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        std::filesystem::create_directories(dir / "src");
        for (int i = 0; i < 40; ++i) {
            FileBytes data;
            switch (i % 4) {
                case 0: data = bytes_of(repeated_text(static_cast<std::size_t>(i) * 300)); break;
                case 1: data = pseudo_random(static_cast<std::size_t>(i) * 50, static_cast<uint32_t>(i)); break;
                case 2: data = {}; break;
                default: data = bytes_of(repeated_text(1 << 20)); break;   // larger than one buffer
            }
            write_file(dir / cat("src/f", std::to_string(i), ".txt"), data);
        }
        // The edges of the choice between storing and compressing.
        write_file(dir / "src/as_large.txt", with_compressed_surplus(dir, 0));
        write_file(dir / "src/one_less.txt", with_compressed_surplus(dir, -1));
        std::filesystem::remove(dir / "probe.in");
        std::filesystem::remove(dir / "probe.out");
        write_file(dir / "src/list", bytes_of("missing.txt\n"));
        src_fd = open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
    }
    void TearDown() override {
        close(src_fd);
        InTempDir::TearDown();
    }
    // f3.txt's library and behind it a compressed member `name` of 1 MiB whose
    // data is 300 bytes cut from f3.txt's stream (not a whole one).
    LibBytes with_broken(const char* name) {
        LibOptions from_src;
        from_src.dir_fd = src_fd;
        EXPECT_EQ(lib_add((dir / "good.vnd").c_str(), {"f3.txt"}, from_src).result, 0);
        const FileBytes lib = read_file(dir / "good.vnd");
        LibBytes bytes;
        bytes.bytes = lib;
        bytes.member('L', 300, 1 << 20, name, FileBytes(lib.begin() + 90, lib.begin() + 90 + 300));
        return bytes;
    }
    int src_fd = -1;
};

TEST_F(WorkersTest, UpdatesAreTheSameForAnyNumberOfWorkers) {
    // An old library with members to replace (one of them twice) and to keep.
    const FileBytes old = LibBytes().stored("f5.txt", "old").stored("keep", "kept").stored("f5.txt", "again")
                              .stored("f12.txt", "old").bytes;
    for (const bool with_missing : {false, true}) {
        std::vector<std::string> args = {"*.txt"};
        if (with_missing) args.push_back("@list");   // a listed file that does not exist
        Trace first;
        FileBytes first_lib;
        for (int n : kWorkerCounts) {
            SCOPED_TRACE(cat(with_missing ? "with" : "without", " a missing file, workers ", std::to_string(n)));
            write_file(dir / "lib.vnd", old);
            Trace t;
            t.result = lib_add((dir / "lib.vnd").c_str(), args, traced(t, n, src_fd)).result;
            EXPECT_EQ(t.result, with_missing ? -10 : 0);
            const FileBytes lib = read_file(dir / "lib.vnd");
            if (n == 1) {
                first = t;
                first_lib = lib;
                EXPECT_EQ(member_names(dir / "lib.vnd").size(), with_missing ? 4u : 44u);
                continue;
            }
            EXPECT_EQ(t, first);
            EXPECT_EQ(lib, first_lib);
        }
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib.vnd", "src"}));
}

// Small files go to the workers in batches, each large one in a job of its
// own: many small ones, stored, compressed and empty, among large ones,
// replacing members in an order of their own and added after them.
TEST_F(WorkersTest, BatchesOfSmallFilesChangeNothing) {
    std::filesystem::create_directories(dir / "src/many");
    for (int i = 0; i < 300; ++i) {
        const auto n = static_cast<std::size_t>(i % 7 == 0 ? 0 : 100 + (i * 37) % 2900);
        const FileBytes data = i % 3 ? bytes_of(repeated_text(n)) : pseudo_random(n, static_cast<uint32_t>(i));
        write_file(dir / cat("src/many/s", std::to_string(i), ".txt"), i % 50 == 49 ? bytes_of(repeated_text(1 << 17)) : data);
    }
    const int many_fd = open((dir / "src/many").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(many_fd, 0);
    LibBytes old;
    for (int i = 0; i < 300; i += 2) old.stored(cat("s", std::to_string(299 - i), ".txt"), "old");
    old.stored("keep", "kept");
    Trace first;
    FileBytes first_lib;
    for (int n : kWorkerCounts) {
        SCOPED_TRACE(cat("workers ", std::to_string(n)));
        write_file(dir / "lib.vnd", old.bytes);
        Trace t;
        t.result = lib_add((dir / "lib.vnd").c_str(), {"*.txt"}, traced(t, n, many_fd, LibOptions{}.worker_min_size)).result;
        EXPECT_EQ(t.result, 0);
        const FileBytes lib = read_file(dir / "lib.vnd");
        if (n == 1) {
            first = t;
            first_lib = lib;
            EXPECT_EQ(member_names(dir / "lib.vnd").size(), 301u);
            continue;
        }
        EXPECT_EQ(t, first);
        EXPECT_TRUE(lib == first_lib);
    }
    close(many_fd);
}

TEST_F(WorkersTest, ExtractionsAndTestsAreTheSameForAnyNumberOfWorkers) {
    LibOptions from_src;
    from_src.dir_fd = src_fd;
    ASSERT_EQ(lib_add((dir / "good.vnd").c_str(), {"*.txt"}, from_src).result, 0);
    // Damage of every kind among good members: bad names, two members of
    // one name, data that does not expand to its size, a stored member cut.
    FileBytes lib = read_file(dir / "good.vnd");
    const FileBytes packed = FileBytes(lib.begin() + 90, lib.begin() + 90 + 200);   // not a whole stream
    LibBytes extra;
    extra.bytes = lib;
    extra.stored("../up", "bad").stored("f0.txt", "first twin").member('L', 200, 5000, "short.txt", packed)
        .stored("f0.txt", "second twin").member('S', 9, 9, "cut.txt", bytes_of("abc"));
    write_file(dir / "lib.vnd", extra.bytes);

    // Every member a job of its own, and small members in batches.
    for (const int32_t min_size : {0, LibOptions{}.worker_min_size})
    for (const Overwrite policy : {Overwrite::kReplace, Overwrite::kSkip}) {
        SCOPED_TRACE(cat("min size ", std::to_string(min_size)));
        Trace first_files, first_test, first_stream;
        std::vector<std::string> first_dir;
        FileBytes first_bytes;
        for (int n : kWorkerCounts) {
            SCOPED_TRACE(cat("workers ", std::to_string(n)));
            const std::string out = dir / cat("out", std::to_string(n));
            std::filesystem::create_directories(out);
            write_file(cat(out, "/f8.txt"), bytes_of("already here"));
            set_mtime(cat(out, "/f8.txt"), 1600000000);
            const int out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
            Trace files, test, stream;
            LibOptions o = traced(files, n, out_fd, min_size);
            o.match = Match::kDos;
            o.overwrite = policy;
            files.result = lib_extract((dir / "lib.vnd").c_str(), {"*"}, o).result;
            close(out_fd);
            LibOptions ot = traced(test, n, AT_FDCWD, min_size);
            ot.match = Match::kDos;
            test.result = lib_test((dir / "lib.vnd").c_str(), {"*"}, ot).result;
            const int fd = open(cat(out, ".stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            LibOptions os = traced(stream, n, AT_FDCWD, min_size);
            os.match = Match::kDos;
            stream.result = lib_extract_to((dir / "lib.vnd").c_str(), {"*"}, fd, os).result;
            close(fd);
            EXPECT_EQ(files.result, -3);
            const std::vector<std::string> got = snapshot(out);
            const FileBytes bytes = read_file(cat(out, ".stream"));
            std::filesystem::remove_all(out);
            if (n == 1) {
                first_files = files;
                first_test = test;
                first_stream = stream;
                first_dir = got;
                first_bytes = bytes;
                EXPECT_EQ(got.size(), 42u);
                continue;
            }
            EXPECT_EQ(files, first_files);
            EXPECT_EQ(test, first_test);
            EXPECT_EQ(stream, first_stream);
            EXPECT_EQ(got, first_dir);
            EXPECT_TRUE(bytes == first_bytes);
        }
    }
}

// A member that ends the walk unselected is told after the members before
// it, also while they are still with the workers.
TEST_F(WorkersTest, DamageThatEndsTheWalkIsToldInLibraryOrder) {
    LibBytes bytes = with_broken("broken.txt");
    bytes.member('S', -1, 0, "zz", {});
    write_file(dir / "lib.vnd", bytes.bytes);
    for (const bool test : {false, true}) {
        Trace first;
        for (int n : kWorkerCounts) {
            SCOPED_TRACE(cat(test ? "test" : "extract", ", workers ", std::to_string(n)));
            const int out_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
            Trace t;
            const LibOptions o = traced(t, n, out_fd);
            const std::vector<std::string> names = {"f3.txt", "broken.txt"};
            t.result = (test ? lib_test : lib_extract)((dir / "lib.vnd").c_str(), names, o).result;
            close(out_fd);
            EXPECT_EQ(t.result, -3);
            if (n == 1) {
                first = t;
                EXPECT_EQ(t.events.back(), "error 6 zz");
                continue;
            }
            EXPECT_EQ(t, first);
        }
    }
}

// Of two members of one name, the second finds the first in place, also
// while the first is still with a worker: skipped, never expanded.
TEST_F(WorkersTest, ASecondMemberOfANameFindsTheFirstInPlace) {
    const LibBytes bytes = with_broken("f3.txt");
    write_file(dir / "lib.vnd", bytes.bytes);
    for (const int32_t min_size : {0, LibOptions{}.worker_min_size}) {
    Trace first;
    for (int n : kWorkerCounts) {
        SCOPED_TRACE(cat("workers ", std::to_string(n), ", min size ", std::to_string(min_size)));
        const std::string out = dir / cat("out", std::to_string(n));
        std::filesystem::create_directories(out);
        const int out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
        Trace t;
        LibOptions o = traced(t, n, out_fd, min_size);
        o.overwrite = Overwrite::kSkip;
        t.result = lib_extract((dir / "lib.vnd").c_str(), {"f3.txt"}, o).result;
        close(out_fd);
        EXPECT_EQ(read_file(cat(out, "/f3.txt")), read_file(dir / "src/f3.txt"));
        std::filesystem::remove_all(out);
        if (n == 1) {
            first = t;
            EXPECT_EQ(t.result, 0);
            EXPECT_EQ(t.events.back(), cat("report f3.txt 1048576 300L ", std::to_string(static_cast<int>(Outcome::kExists))));
            continue;
        }
        EXPECT_EQ(t, first);
    }
    }
}

// Small members go to the workers in batches of up to 64 KiB: a second
// member of a name that begins the next batch, which another worker reaches
// first, still finds the first in place, as it does without workers.
TEST_F(WorkersTest, MembersOfOneNameInDifferentBatchesArePlacedInLibraryOrder) {
    LibBytes bytes;
    const auto batch = static_cast<std::size_t>(LibOptions{}.worker_min_size);
    for (int i = 0; i < 15; ++i) bytes.stored(cat("m", std::to_string(i), ".txt"), std::string(batch / 15, 'a'));
    bytes.stored("twin.txt", "first");      // the end of the first batch
    bytes.stored("twin.txt", "second");
    write_file(dir / "lib.vnd", bytes.bytes);
    for (const Overwrite policy : {Overwrite::kReplace, Overwrite::kSkip}) {
        Trace first;
        for (int n : kWorkerCounts) {
            SCOPED_TRACE(cat("workers ", std::to_string(n), policy == Overwrite::kSkip ? ", skip" : ", replace"));
            const std::string out = dir / cat("out", std::to_string(n));
            std::filesystem::create_directories(out);
            const int out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
            Trace t;
            LibOptions o = traced(t, n, out_fd, LibOptions{}.worker_min_size);
            o.match = Match::kDos;
            o.overwrite = policy;
            t.result = lib_extract((dir / "lib.vnd").c_str(), {"*"}, o).result;
            close(out_fd);
            EXPECT_EQ(read_file(cat(out, "/twin.txt")), bytes_of(policy == Overwrite::kSkip ? "first" : "second"));
            std::filesystem::remove_all(out);
            if (n == 1) {
                first = t;
                EXPECT_EQ(t.result, 0);
                continue;
            }
            EXPECT_EQ(t, first);
        }
    }
}

// A process that may open few files (a low soft limit under a high hard
// one) still adds, extracts and recovers every file and member, with any
// number of workers: what they hold open ahead is a share of what it may.  The files don't compress, so each waits open to be
// stored.
TEST_F(WorkersTest, FewDescriptorsAllowedChangeNothing) {
    const std::string in = dir / "in";
    std::filesystem::create_directories(in);
    for (int i = 0; i < 300; ++i) {
        FileBytes data(200);        // no pair of bytes twice: nothing for a code to take
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k + static_cast<std::size_t>(i));
        write_file(cat(in, "/m", std::to_string(i), ".txt"), data);
    }
    FileBytes first;
    for (int n : {1, 8, 15}) {
        SCOPED_TRACE(cat("workers ", std::to_string(n)));
        const std::string lib = dir / cat("lib", std::to_string(n), ".vnd");
        const std::string out = dir / "out";
        std::filesystem::create_directories(out);
        const int result = within(60, [&] {
            // The soft limit is the one that holds; the hard one above it
            // says nothing of what may be opened now.
            struct rlimit few {};
            if (getrlimit(RLIMIT_NOFILE, &few) != 0) return 100;
            few.rlim_cur = 40;
            few.rlim_max = std::max<rlim_t>(few.rlim_max, 40);
            if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 100;
            const int in_fd = open(in.c_str(), O_RDONLY | O_DIRECTORY);
            const int out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
            Trace t;
            LibOptions o = traced(t, n, in_fd, LibOptions{}.worker_min_size);
            if (const int rc = lib_add(lib.c_str(), {"*.txt"}, o).result; rc != 0) return 10 - rc;
            o = traced(t, n, out_fd, LibOptions{}.worker_min_size);
            o.match = Match::kDos;
            if (const int rc = lib_extract(lib.c_str(), {"*"}, o).result; rc != 0) return 20 - rc;
            RecoverOptions r;
            r.directory = out + "/recovered";
            r.workers = n;
            r.worker_min_size = 0;          // every member made ahead, a file open each
            return lib_recover(lib.c_str(), r).result == 0 ? 0 : 30;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(names_in(out).size(), 301u);
        EXPECT_EQ(names_in(out + "/recovered").size(), 300u);
        std::filesystem::remove_all(out);
        if (n == 1) first = read_file(lib);
        else EXPECT_TRUE(read_file(lib) == first);
    }
}

// Work ahead comes back in the order it was handed out, each result beside
// what it stands for; a job that ran out of memory gives none, so that the
// caller does that work itself instead of failing.
TEST(AheadTest, ResultsComeInOrderBesideTheirKeysAndNoMemoryGivesNone) {
    WorkerPool pool(3);
    Ahead<std::string, int> ahead(pool, 4, 1 << 20);
    const char* keys[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ahead.room(0));
        ahead.push(keys[i], [i]() -> int {
            if (i == 2) throw std::bad_alloc();
            std::this_thread::sleep_for(std::chrono::milliseconds(4 - i));  // the first finishes last
            return i * 10;
        }, 0);
    }
    EXPECT_FALSE(ahead.room(0)) << "four jobs in flight fill a window of four";
    for (int i = 0; i < 4; ++i) {
        auto [key, result] = ahead.take();
        EXPECT_EQ(key, keys[i]);
        if (i == 2) EXPECT_FALSE(result.has_value());
        else EXPECT_EQ(result, std::optional<int>(i * 10));
    }
    EXPECT_TRUE(ahead.empty());
}

// A thread or memory that can't be had means fewer workers, down to the
// calling thread, never a failure: with room left for no thread's stack,
// or for one and little else, eight workers add, extract, test and recover
// what one worker does.  The members are larger than a buffer and don't
// compress, so every step wants whole buffers.
TEST_F(WorkersTest, LittleMemoryMeansFewerWorkersNeverAFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limits here leave";
#endif
    const std::string in = dir / "in";
    std::filesystem::create_directories(in);
    std::vector<FileBytes> files;
    for (uint32_t i = 0; i < 6; ++i) {
        files.push_back(pseudo_random(3 << 20, i));
        write_file(cat(in, "/big", std::to_string(i), ".bin"), files.back());
    }
    const FileBytes one = [&] {
        LibOptions o;
        o.dir_fd = open(in.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(lib_add((dir / "one.vnd").c_str(), {"*.bin"}, o).result, 0);
        close(o.dir_fd);
        return read_file(dir / "one.vnd");
    }();
    for (const long room_mib : {2L, 6L, 12L, 20L}) {
        SCOPED_TRACE(cat("room ", std::to_string(room_mib), " MiB"));
        const std::string lib = dir / "lib.vnd", out = dir / "out";
        std::filesystem::create_directories(out);
        const int result = within(120, [&] {
            long pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            if (pages == 0) return 100;
            const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (room_mib << 20));
            const struct rlimit r = {limit, limit};
            if (setrlimit(RLIMIT_AS, &r) != 0) return 101;
            LibOptions o;
            o.workers = 8;
            o.worker_min_size = 0;
            o.dir_fd = open(in.c_str(), O_RDONLY | O_DIRECTORY);
            if (lib_add(lib.c_str(), {"*.bin"}, o).result != 0) return 1;
            o.dir_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
            o.match = Match::kDos;
            if (lib_extract(lib.c_str(), {"*"}, o).result != 0) return 2;
            if (lib_test(lib.c_str(), {"*"}, o).result != 0) return 3;
            RecoverOptions ro;
            ro.directory = out + "/recovered";
            ro.workers = 8;
            ro.worker_min_size = 0;
            return lib_recover(lib.c_str(), ro).result == 0 ? 0 : 4;
        });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(read_file(lib) == one);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string name = cat("/big", std::to_string(i), ".bin");
            EXPECT_TRUE(read_file(out + name) == files[i]) << name;
            EXPECT_TRUE(read_file(out + "/recovered" + name) == files[i]) << name;
        }
        std::filesystem::remove_all(out);
        std::filesystem::remove(lib);
    }
}

// The bytes a walk counts as done come to the library's members, each byte
// once, however many workers read members beside the walk.
TEST_F(WorkersTest, ProgressCountsEveryByteOnce) {
    // Stored, larger than a read ahead, and the last member: a walk with
    // workers seeks past it to the end.
    write_file(dir / "src/a_big.txt", pseudo_random(3 << 20, 7));
    LibOptions from_src;
    from_src.dir_fd = src_fd;
    ASSERT_EQ(lib_add((dir / "lib.vnd").c_str(), {"*.txt"}, from_src).result, 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(dir / "lib.vnd"));
    for (const bool test : {false, true})
    for (const int32_t min_size : {0, LibOptions{}.worker_min_size})
    for (int n : kWorkerCounts) {
        SCOPED_TRACE(cat(test ? "test" : "extract", ", workers ", std::to_string(n), ", min size ",
                         std::to_string(min_size)));
        const std::string out = dir / "out";
        std::filesystem::create_directories(out);
        const int out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
        Trace t;
        LibProgress progress;
        LibOptions o = traced(t, n, out_fd, min_size);
        o.match = Match::kDos;
        o.progress = &progress;
        EXPECT_EQ((test ? lib_test : lib_extract)((dir / "lib.vnd").c_str(), {"*"}, o).result, 0);
        close(out_fd);
        std::filesystem::remove_all(out);
        EXPECT_EQ(progress.total.load(), size);
        EXPECT_EQ(progress.done.load(), size - kLibHeaderSize);
    }
}

}  // namespace
}  // namespace vond::test
