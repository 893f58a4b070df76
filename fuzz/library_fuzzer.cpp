// Arbitrary bytes as a library: the table of contents, a test, an extraction
// of every member into an empty directory, and two updates must end, stay in
// bounds, write nothing outside the target directory and nothing larger than
// the members' sizes, and leave the library byte for byte as it was whenever
// an update fails.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "library/vond.h"
#include "fuzz/work_dir.h"

namespace {

namespace fs = std::filesystem;

using vond::fuzz::work_dir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "library_fuzzer: %s\n", what);
        __builtin_trap();
    }
}

// The names directly in a directory, "." and ".." left out.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = work_dir();
    const std::string box = root + "/box", out = box + "/out", lib = root + "/lib.vnd";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(out);
    spill(lib, data, size);
    spill(box + "/new.txt", reinterpret_cast<const uint8_t*>("new text, new text, new text"), 28);
    const std::string before = slurp(lib);

    vond::LibOptions options;
    options.match = vond::Match::kDos;
    options.on_error = [](const vond::LibErrorInfo& e) {
        check(e.number >= 0 && e.number <= 10 && e.message && *e.message, "error outside the table");
    };

    std::vector<vond::tagModuleHeader> headers;
    const int32_t count = vond::lib_table_of_contents(lib.c_str(), headers);
    check(count == -6 || (count >= 0 && static_cast<size_t>(count) == headers.size()), "table result");
    check(count < 0 || static_cast<size_t>(count) <= (size - 64) / 26, "more members than bytes");
    int64_t biggest = 0;
    for (const auto& h : headers) biggest = std::max<int64_t>(biggest, h.dwSize);

    const int tested = vond::lib_test(lib.c_str(), {"*"}, options).result;
    check(tested == 0 || tested == -2 || tested == -3, "test result");
    // Workers change nothing: the same result, the same reports in order.
    std::vector<std::string> seen[2];
    for (int w = 0; w < 2; ++w) {
        vond::LibOptions o = options;
        o.workers = w == 0 ? 1 : 3;
        o.report = [&seen, w](const vond::MemberReport& r) {
            seen[w].push_back(std::string(r.name) + static_cast<char>(r.outcome));
        };
        check(vond::lib_test(lib.c_str(), {"*"}, o).result == tested, "workers changed the result");
    }
    check(seen[0] == seen[1], "workers changed the reports");

    options.dir_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(options.dir_fd >= 0, "open out");
    const int extracted = vond::lib_extract(lib.c_str(), {"*"}, options).result;
    close(options.dir_fd);
    check(extracted == 0 || extracted == -2 || extracted == -3, "extraction result");
    check(tested != -3 || extracted == -3, "a member that fails its test was extracted");
    check(entries(box).size() == 2 && entries(root).size() == 2, "a file outside the target");
    for (const std::string& name : entries(out)) {
        struct stat st;
        check(lstat((out + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a file");
        check(st.st_size <= biggest, "a file larger than any member");
        check(name.size() <= 12 && name.find("..") == std::string::npos, "not a member name");
    }
    check(slurp(lib) == before, "extraction changed the library");

    options.dir_fd = open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int deleted = vond::lib_delete(lib.c_str(), {"zz.zz"}, options).result;
    check(deleted == 0 || deleted == -6 || deleted == -10, "delete result");
    const std::string after_delete = slurp(lib);
    bool holds_name = false;
    for (const auto& h : headers) {
        std::string name = vond::member_name(h);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        holds_name = holds_name || name == "zz.zz";     // selected without regard to case
    }
    if (deleted != 0) {
        check(after_delete == before, "a failed update changed the library");
    } else if (!holds_name) {
        // Nothing deleted: the walkable part of the library, unchanged.
        check(before.compare(0, after_delete.size(), after_delete) == 0, "delete changed members");
    }
    const int added = vond::lib_add(lib.c_str(), {"new.txt"}, options).result;
    close(options.dir_fd);
    check(added == 0 || added == -6 || added == -10, "add result");
    if (added != 0) check(slurp(lib) == after_delete, "a failed add changed the library");
    check(entries(root).size() == 2, "a temporary file left behind");
    return 0;
}
