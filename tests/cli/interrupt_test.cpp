// Interrupted while it writes, every command leaves exactly what was there:
// compress, expand, extract (one worker and four, into a fresh name and over
// a file), add, recover into a directory, each ended by SIGINT and by
// SIGTERM once its output has started, with unnamed temporary files and with
// named ones.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

// Every file under `root` with its bytes, so that "as it was" can be
// compared whole.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) {
            files[rel + "/"] = "";
        } else {
            const FileBytes b = read_file(e.path().string());
            files[rel] = std::string(b.begin(), b.end());
        }
    }
    return files;
}

// True once the process holds open a file under `dir` that has bytes in it.
bool writing_under(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        const std::string link = fds + "/" + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        struct stat st {};
        if (std::string_view(target).starts_with(dir + "/") && stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > 0 && std::string_view(target).find("lib.vl") == std::string_view::npos) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// Puts the tree back as the snapshot had it, so that a case that failed
// does not spoil the next.
void restore(const std::string& root, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : snapshot(root))
        if (!files.count(name)) std::filesystem::remove_all(root + "/" + name);
    for (const auto& [name, bytes] : files)
        if (!name.ends_with("/")) write_file(root + "/" + name, FileBytes(bytes.begin(), bytes.end()));
}

class InterruptTest : public CliTest {
protected:
    void SetUp() override {
        // Enough to take a while, made once per test; noise, so that the
        // compressed output is as large and starts as soon.
        put("big.txt", noise_of(8 << 20));
        ASSERT_EQ(run({"compress", "big.txt"}).code, 0);
        ASSERT_EQ(run({"add", "lib.vl", "big.txt"}).code, 0);
        ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
        put("old.txt", "an older file");
        ASSERT_EQ(run({"add", "small.vl", "old.txt"}).code, 0);
    }
};

TEST_F(InterruptTest, AnInterruptedCommandLeavesExactlyWhatWasThere) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* writes_in;      // the folder the output goes to ("" the top)
        const char* in_the_way;     // a file standing at the output's name beforehand, or null
    };
    const Case cases[] = {
        {"compress", {"compress", "-f", "-o", "out/big.vz", "big.txt"}, "out", nullptr},
        {"compress over a file", {"compress", "-f", "-o", "out/big.vz", "big.txt"}, "out", "out/big.vz"},
        {"expand", {"expand", "-o", "out/big", "big.txt.vz"}, "out", nullptr},
        {"extract, one worker", {"-j", "1", "extract", "-d", "out", "lib.vl"}, "out", nullptr},
        {"extract, four workers", {"-j", "4", "extract", "-d", "out", "lib.vl"}, "out", nullptr},
        {"extract over a file", {"-j", "1", "extract", "-o", "-d", "out", "lib.vl"}, "out", "out/big.txt"},
        {"add", {"add", "small.vl", "big.txt"}, "", nullptr},
        {"recover into a directory", {"-j", "1", "recover", "-d", "out", "lib.vl"}, "out", nullptr},
    };
    for (const char* named : {"", "VOND_NAMED_TEMPORARIES=1"}) {
        for (int sig : {SIGINT, SIGTERM}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + " " + strsignal(sig) + " " + named);
                if (c.in_the_way) put(c.in_the_way, "in the way");
                const auto before = snapshot(dir.path());
                const std::string where = *c.writes_in ? at(c.writes_in) : dir.path();
                std::vector<std::string> env;
                if (*named) env.push_back(named);
                // What the command leaves when nothing stops it.
                ASSERT_EQ(wait_process(start_process(vond_spawn(dir.path(), c.args, env))), 0);
                const auto finished = snapshot(dir.path());
                restore(dir.path(), before);
                // Stopped as soon as its output has bytes, so that it can't
                // finish before the signal lands; one that finished before it
                // was seen or before the signal came (a busy machine: its
                // work done, it may still die of the signal) is run again.
                bool started = false;
                int code = -1;
                for (int attempt = 0; attempt < 5; ++attempt) {
                    if (attempt > 0) restore(dir.path(), before);
                    started = false;
                    const pid_t pid = start_process(vond_spawn(dir.path(), c.args, env));
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!started && std::chrono::steady_clock::now() < until) {
                        started = writing_under(pid, where);
                        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    kill(pid, SIGSTOP);
                    kill(pid, sig);
                    kill(pid, SIGCONT);
                    code = wait_process(pid);
                    if (started && code != 0 && snapshot(dir.path()) != finished) break;
                }
                EXPECT_TRUE(started) << "its output was never seen";
                EXPECT_EQ(code, 128 + sig);
                const auto after = snapshot(dir.path());
                EXPECT_EQ(after.size(), before.size());
                EXPECT_TRUE(after == before);
                restore(dir.path(), before);
                if (c.in_the_way) std::filesystem::remove(at(c.in_the_way));
            }
        }
    }
}

}  // namespace
}  // namespace vond::test
