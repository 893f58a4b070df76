// The engine over memory, and the io layer's runs between named files.
#include "python/src/data_runs.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "include/vondapi.h"
#include "io/file_run.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/pages.h"
#include "python/src/failures.h"
#include "python/src/streams.h"

namespace vond::py {

namespace {

// The caller's bytes, handed over in runs.
struct MemSource {
    const uint8_t* p;
    const uint8_t* end;

    // At the end p stays where it is, so further calls keep returning the end marker.
    int16_t get() { return p != end ? *p++ : kLzEndOfInput; }
    // Gives fewer than n bytes when the input runs out, and 0 at its end; the count returned is
    // the only sign of it.
    std::size_t take(uint8_t* dst, std::size_t n) {
        const std::size_t k = std::min(n, static_cast<std::size_t>(end - p));
        std::memcpy(dst, p, k);
        p += k;
        return k;
    }
};

// The GIL for the moment an object is made, resized or dropped.
class Gil {
public:
    // PyGILState_Ensure works whether or not this thread holds the GIL already; state_ remembers
    // which, so that the destructor restores just that.
    Gil() : state_(PyGILState_Ensure()) {}
    ~Gil() { PyGILState_Release(state_); }
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;

private:
    PyGILState_STATE state_;
};

// The result written straight into a bytes object that grows by doubling.
// A resize of a large object moves pages, not bytes, so no byte is copied
// twice; the last resize gives the object its exact length.
class GrowingBytes {
public:
    GrowingBytes(std::size_t first, int32_t limit) : limit_(static_cast<std::size_t>(std::max(limit, 0))) {
        // The first size is the guess cut to the limit, but at least 1 byte, since CPython shares
        // its empty bytes object and this one is written into. If the allocation fails, obj_ stays
        // null and the first byte put reports it.
        resize(std::max<std::size_t>(std::min(first, limit_), 1));
    }
    // Only an object that was never released is dropped here, as when a run fails; the callers
    // work without the GIL, so it is taken for the moment.
    ~GrowingBytes() {
        if (obj_) {
            Gil gil;
            Py_DECREF(obj_);
        }
    }
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;

    uint16_t put(uint8_t b) {
        // With no object both pointers are null and so equal, which sends the byte to grow(), and
        // that refuses it.
        if (p_ == end_ && !grow(1)) return 1;
        *p_++ = b;
        return 0;
    }
    uint16_t put_n(const uint8_t* src, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n && !grow(n)) return 1;
        std::memcpy(p_, src, n);
        p_ += n;
        return 0;
    }

    bool over_limit() const { return over_limit_; }
    // The bytes written, as a bytes object of exactly their length.
    PyObject* release() {
        // Cuts the spare capacity off, then hands the only reference to the caller; obj_ becomes
        // null, so the destructor leaves the object alone.
        if (!resize(used())) throw std::bad_alloc();
        return std::exchange(obj_, nullptr);
    }

private:
    std::size_t used() const { return obj_ ? static_cast<std::size_t>(p_ - base()) : 0; }
    uint8_t* base() const { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(obj_)); }

    bool grow(std::size_t n) {
        if (!obj_) return false;
        const std::size_t need = used() + n;
        // Only this refusal sets over_limit_. A failed allocation returns false as well, and the
        // flag is how the callers tell the two apart afterwards.
        if (need > limit_) {
            over_limit_ = true;
            return false;
        }
        const std::size_t cap = static_cast<std::size_t>(end_ - base());
        // With 1000 bytes full and one more to come, the capacity goes to 2000, or to 1500 under a
        // limit of 1500. A single large run gets what it needs even past the doubling.
        return resize(std::min(std::max(need, 2 * cap), limit_));
    }
    bool resize(std::size_t cap) {
        // Taken before the resize, which may move the object: p_ and end_ are rebuilt below from
        // the new base and this offset.
        const std::size_t at = used();
        Gil gil;
        if (!obj_) {
            obj_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
        } else if (_PyBytes_Resize(&obj_, static_cast<Py_ssize_t>(cap)) != 0) {
            obj_ = nullptr;     // freed by the failed resize
        }
        if (!obj_) {
            // The failure is told by the return value; a Python error left pending would get in
            // the way of the exception the caller raises later.
            PyErr_Clear();
            p_ = end_ = nullptr;
            return false;
        }
        p_ = base() + at;
        end_ = base() + cap;
        platform::prefer_huge_pages(base(), cap);
        return true;
    }

    std::size_t limit_;
    PyObject* obj_ = nullptr;
    uint8_t* p_ = nullptr;
    uint8_t* end_ = nullptr;
    bool over_limit_ = false;
};

bool has_signature(const uint8_t* data, std::size_t n) {
    // The length is tested first, so memcmp never reads past a short input.
    return n >= VOND_SIG_LEN && std::memcmp(data, VOND_SIG, VOND_SIG_LEN) == 0;
}

}  // namespace

PyObject* compress_bytes(const uint8_t* data, std::size_t n, int32_t max_out) {
    // The same bound as a file's: more could never be expanded again.
    if (n > static_cast<std::size_t>(kMaxFileInput))
        throw Limit(outcome_text(FileWay::kCompress, {FileCause::kTooLarge}));
    MemSource source{data, data + n};
    // A first guess of half the input: 10000 bytes start with room for 6024. A wrong guess costs a
    // resize, not a failure.
    GrowingBytes out(n / 2 + 1024, max_out);
    // The signature goes through the same sink and so counts towards max_out. If it finds no room,
    // the coder is not started.
    const int16_t st = out.put_n(reinterpret_cast<const uint8_t*>(VOND_SIG), VOND_SIG_LEN) != 0
                           ? int16_t{1}
                           : lz_compress(8, source, out, heap_memory());
    if (st == kLzOk) return out.release();
    // A refused write looks the same to the coder whether the limit or the memory stopped it, so
    // the limit must be asked about before memory is blamed.
    if (out.over_limit()) throw Limit("compressed data would reach 2 GiB, the format's limit");
    throw std::bad_alloc();         // the table, or the output, found no memory
}

PyObject* expand_bytes(const uint8_t* data, std::size_t n, int32_t max_out) {
    // Must come before the source is made: it starts VOND_SIG_LEN bytes in, which would lie past
    // the end of a shorter input.
    if (!has_signature(data, n)) throw BadData("not compressed data: no signature");
    MemSource source{data + VOND_SIG_LEN, data + n};
    GrowingBytes out(4 * n + 4096, max_out);
    const int16_t st = lz_decompress(source, out, heap_memory());
    if (st == kLzOk) return out.release();
    // Asked before the status is read, since output stopped at the limit would otherwise be
    // reported as corrupt data.
    if (out.over_limit())
        throw Limit(max_out < INT32_MAX ? "expands to more than " + std::to_string(max_out) + " bytes (max_size)"
                                        : std::string(outcome_text(FileWay::kExpand, {FileCause::kTooLarge})));
    if (st == kLzNoMemory) throw std::bad_alloc();
    throw BadData("corrupt compressed data");
}

namespace {

int64_t file_run(const std::string& input, const std::string& output, FileWay way) {
    platform::FileInfo info;
    platform::Fd in_fd(platform::open_regular(AT_FDCWD, input.c_str(), O_RDONLY, &info));
    // A failed open leaves its negative code in the Fd, and release() hands that code on.
    if (!in_fd) throw OsFailure(in_fd.release(), input, true);
    throw_unless_whole(check_input(way, &info), way, input, output);        // before anything is made
    platform::FileInfo at;
    // Compares the files and not the spelling of their names, and must come before make_output
    // touches the output. An output that doesn't exist yet passes, as the lookup fails.
    if (platform::file_info_at(AT_FDCWD, output.c_str(), true, at) == 0 && at.same_file(info))
        throw BadName(output + ": the same file as the input");
    platform::Output out;
    if (const int rc = make_output(output, out); rc < 0) throw OsFailure(rc, output, true);

    const FileOutcome run = run_file(way, in_fd.get(), &info, out.fd());
    throw_unless_whole(run, way, input, output);        // the output made goes with `out`
    // The date is set before the commit, while the descriptor is still open for it. A failure here
    // is ignored: the data is whole without it.
    if (out.place() != platform::Place::kInPlace) (void)platform::set_dos_time(out.fd(), platform::dos_stamp_of(info));
    // A commit error raises only while the output has not reached its name; once placed, the run
    // counts as done.
    if (const int rc = out.commit(platform::Replace::kYes, true); rc < 0 && !out.placed())
        throw OsFailure(rc, output, true);
    return run.written;
}

}  // namespace

int64_t compress_file(const std::string& input, const std::string& output) {
    return file_run(input, output, FileWay::kCompress);
}

int64_t expand_file(const std::string& input, const std::string& output) {
    return file_run(input, output, FileWay::kExpand);
}

}  // namespace vond::py
