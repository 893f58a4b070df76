// Helpers for the library manager's tests: libraries written byte by byte
// (well-formed or hostile), the dispatcher called as a host calls it, and a
// test directory that is also the current directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/vondapi_dispatch.h"
#include "io/file_run.h"
#include "library/vond.h"
#include "tests/support/test_files.h"

namespace vond::test {

// A library built byte by byte: any header, any member, any data.
struct LibBytes {
    FileBytes bytes;

    LibBytes() {
        uint8_t raw[kLibHeaderSize];
        encode_lib_header(new_lib_header(), raw);
        bytes.assign(raw, raw + sizeof raw);
    }
    // name: up to 13 bytes are copied as they stand (no zero added past 12).
    LibBytes& member(char type, int32_t packed, int32_t size, const std::string& name,
                     const FileBytes& data, uint16_t date = 0x5A21, uint16_t time = 0x6000) {
        tagModuleHeader h{};
        h.cPackType = type;
        h.dwPackedSize = packed;
        h.dwSize = size;
        h.usDate = date;
        h.usTime = time;
        std::memcpy(h.szFileName, name.data(), std::min<std::size_t>(name.size(), kMemberNameSize));
        uint8_t raw[kModuleHeaderSize];
        encode_module_header(h, raw);
        bytes.insert(bytes.end(), raw, raw + sizeof raw);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    LibBytes& stored(const std::string& name, const std::string& text) {
        const FileBytes data(text.begin(), text.end());
        const auto n = static_cast<int32_t>(data.size());
        return member('S', n, n, name, data);
    }
    LibBytes& raw(const FileBytes& tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return *this;
    }
};

// Strings joined by appending (GCC 12 warns falsely on chains of operator+).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
    std::string s;
    (s.append(pieces), ...);
    return s;
}

inline FileBytes bytes_of(const std::string& s) { return FileBytes(s.begin(), s.end()); }

inline FileBytes pseudo_random(std::size_t n, uint32_t seed) {
    FileBytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

inline std::string repeated_text(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "the quick brown fox jumps over the lazy dog. ";
    s.resize(n);
    return s;
}

// Vond as a host calls it: the names as a null-ended array of pointers.
inline int16_t vond_call(uint16_t code, const std::string& lib, const std::vector<std::string>& names) {
    std::vector<const char*> list;
    for (const auto& n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    return vond_dispatch(code, lib.c_str(), reinterpret_cast<intptr_t>(list.data()));
}

// The members' names in file order, or {"<result>"} when the listing failed.
inline std::vector<std::string> member_names(const std::string& lib) {
    std::vector<tagModuleHeader> headers;
    const int32_t n = lib_table_of_contents(lib.c_str(), headers);
    if (n < 0) return {cat("<", std::to_string(n), ">")};
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(member_name(h));
    return names;
}

// The size CompressFile gives for the bytes, signature included.
inline int32_t compressed_size(const TempDir& dir, const FileBytes& data) {
    write_file(dir / "probe.in", data);
    return compress_file((dir / "probe.in").c_str(), (dir / "probe.out").c_str());
}

// Bytes whose compressed file is exactly `size_minus` bytes smaller than
// themselves (0: as large), found by growing a run of zeros in front of
// incompressible bytes, which shrinks the surplus one step at a time.
inline FileBytes with_compressed_surplus(const TempDir& dir, int32_t surplus) {
    const FileBytes noise = pseudo_random(300, 11);
    for (std::size_t zeros = 0; zeros < 20000; ++zeros) {
        FileBytes data(zeros, 0);
        data.insert(data.end(), noise.begin(), noise.end());
        if (compressed_size(dir, data) - static_cast<int32_t>(data.size()) == surplus) return data;
    }
    ADD_FAILURE() << "no input found with surplus " << surplus;
    return {};
}

// Errors raised through the hook, as "number:name", and everything they
// carry in `causes`.
struct ErrorLog {
    std::vector<std::string> seen;
    std::vector<LibErrorInfo> causes;
    LibErrorHook hook() {
        return [this](const LibErrorInfo& e) {
            EXPECT_STREQ(e.message, lib_error_message(e.number));
            seen.push_back(cat(std::to_string(e.number), ":", e.name ? e.name : ""));
            causes.push_back(e);
            causes.back().name = nullptr;       // lives for the call only
        };
    }
};

// A temporary directory that is the current directory for the test's life.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

    void put(const std::string& name, const std::string& text) { write_file(dir / name, bytes_of(text)); }
    void put(const std::string& name, const FileBytes& data) { write_file(dir / name, data); }
    std::string text_of(const std::string& name) { return read_text(dir / name); }

    TempDir dir;

private:
    char old_cwd_[4096];
};

// Runs `body` in a child that has `seconds` to finish: an operation that
// loops fails the test instead of hanging it, and one that changes the
// process (its limits) changes only the child.  @return the child's exit
// status (body's result), or -1 when it had to be killed.
template <class Body>
int within(unsigned seconds, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vond::test
