// The update: a complete new library built in a temporary file beside the
// library, then renamed over it in one step, only when no error was counted.
// The library is locked for the whole update, so two updates take turns.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "include/vondapi.h"
#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/fsat.h"

namespace vond {

namespace {

// The library, open for reading and writing, locked, and known to be the
// file its name leads to.
struct LockedLib {
    int dir_fd = -1;        // the library's directory
    std::string base;       // the library's name in it
    int fd = -1;            // -1 in a dry run of a library that does not exist
    ~LockedLib() {
        if (fd >= 0) platform::file_close(fd);
        if (dir_fd >= 0) platform::file_close(dir_fd);
    }
};

// A missing library is made whole (its 64-byte header) in a temporary file
// and linked under its name only if no other update was faster; the loser of
// that race opens the winner's.  @return false when the library can be
// neither opened nor created.
bool open_locked(const char* lib, bool dry_run, LockedLib& L) {
    std::string dir;
    platform::split_dir_base(lib, dir, L.base);
    L.dir_fd = platform::open_dir_at(AT_FDCWD, dir.c_str());
    if (L.dir_fd < 0 || L.base.empty()) return false;
    for (;;) {
        L.fd = platform::open_rw_at(L.dir_fd, L.base.c_str());
        if (L.fd < 0) {
            if (errno != ENOENT) return false;
            if (dry_run) return true;
            platform::TempFile fresh;
            uint8_t raw[kLibHeaderSize];
            encode_lib_header(new_lib_header(), raw);
            if (!fresh.create(L.dir_fd) || !platform::file_write(fresh.fd(), raw, sizeof raw))
                return false;
            if (!fresh.publish(L.base.c_str())) {
                if (errno == EEXIST) continue;
                return false;
            }
            L.fd = fresh.release();
            if (platform::file_seek(L.fd, 0, 0) != 0) return false;
        }
        if (!platform::lock_exclusive(L.fd)) return false;
        // The name may have been renamed over while we waited for the lock.
        if (platform::same_file_at(L.fd, L.dir_fd, L.base.c_str())) return true;
        platform::file_close(L.fd);
        L.fd = -1;
    }
}

void report(const LibCall& call, const tagModuleHeader& h, const char* path, Outcome outcome) {
    if (!call.options.report) return;
    const std::string name = member_name(h);
    call.options.report({name.c_str(), path, h.dwSize, h.dwPackedSize, h.cPackType, outcome});
}

int64_t btell(const BFILE* fp) { return fp->offset + fp->bufr_ptr; }

void put_header(BFILE* out, const tagModuleHeader& h) {
    uint8_t raw[kModuleHeaderSize];
    encode_module_header(h, raw);
    bwrite(out, raw, sizeof raw);
}

// A listed file, open for adding.
struct SourceFile {
    int fd = -1;
    int64_t length = 0;
    platform::DosStamp stamp{};

    SourceFile() = default;
    SourceFile(SourceFile&& o) noexcept : fd(std::exchange(o.fd, -1)), length(o.length), stamp(o.stamp) {}
    SourceFile& operator=(SourceFile&&) = delete;
    ~SourceFile() {
        if (fd >= 0) platform::file_close(fd);
    }
};

// @return false when the file can't be opened, is not a regular file, or
// is 2 GiB or more (sizes are signed 32-bit).
bool open_source(int dir_fd, const std::string& path, SourceFile& src) {
    const int fd = platform::open_read_at(dir_fd, path.c_str());
    if (fd < 0) return false;
    src.fd = fd;
    src.length = platform::file_length(fd);
    if (src.length < 0 || src.length > INT32_MAX) return false;
    platform::file_get_dos_time(fd, src.stamp);
    return true;
}

// A listed file compressed ahead on a worker into a file in memory.
struct Prepared {
    bool opened = false;            // false: it can't be added (LibAdd reports it)
    bool usable = false;            // false: no memory file; LibAdd compresses it itself
    SourceFile src;
    int mem_fd = -1;                // the compressed file, when packed > 0
    int32_t packed = VOND_FAILED;   // > 0: compressed; else it is stored

    Prepared() = default;
    Prepared(Prepared&& o) noexcept
        : opened(o.opened), usable(o.usable), src(std::move(o.src)), mem_fd(std::exchange(o.mem_fd, -1)),
          packed(o.packed) {}
    Prepared& operator=(Prepared&&) = delete;
    ~Prepared() {
        if (mem_fd >= 0) platform::file_close(mem_fd);
    }
};

Prepared prepare(int dir_fd, const std::string& path) {
    Prepared p;
    p.opened = open_source(dir_fd, path, p.src);
    if (!p.opened) return p;
    if (p.src.length == 0) {
        p.usable = true;            // nothing to compress: stored
        return p;
    }
    p.mem_fd = platform::memory_file();
    if (p.mem_fd < 0) return p;
    OpenFile in(bdopen(p.src.fd, kBRead));
    OpenFile out(bdopen(p.mem_fd, kBWrite));
    if (!in || !out) return p;
    p.packed = lz_compress_stream(in.get(), out.get(), static_cast<int32_t>(p.src.length - 1));
    // A memory file that could not take the bytes would turn a compressed
    // member into a stored one: then LibAdd does the work itself.
    p.usable = out.close() == 0;
    return p;
}

// The files of an update compressed ahead, in the order LibAdd will want
// them; files larger than the window are left to LibAdd.
class AddAhead {
public:
    AddAhead(int workers, std::vector<const tagLibFile*> order, int dir_fd, int64_t min_size)
        : min_size_(min_size), pool_(workers), ahead_(pool_, 2 * static_cast<std::size_t>(workers), kAheadBytes),
          order_(std::move(order)), dir_fd_(dir_fd) {
        fill();
    }

    // The prepared file for the next add, when it is pftFile's and was
    // prepared; else nothing, and LibAdd works alone.
    std::optional<Prepared> take(const tagLibFile* pftFile) {
        if (items_.empty() || items_.front().entry != pftFile) {
            items_.clear();                 // out of step: no more help
            next_ = order_.size();
            return std::nullopt;
        }
        const bool has_job = items_.front().has_job;
        items_.pop_front();
        std::optional<Prepared> p;
        if (has_job) p.emplace(ahead_.take());
        fill();
        return p;
    }

private:
    void fill() {
        while (next_ < order_.size()) {
            const tagLibFile* e = order_[next_];
            std::string path = platform::join_path(e->szPath, e->szDiskName);
            const int64_t size = platform::size_at(dir_fd_, path.c_str());
            const bool job = size >= min_size_ && size <= kAheadBytes;
            if (job && !ahead_.room(size)) return;
            if (job) ahead_.push([dir = dir_fd_, path = std::move(path)] { return prepare(dir, path); }, size);
            items_.push_back({e, job});
            ++next_;
        }
    }

    struct Item {
        const tagLibFile* entry;
        bool has_job;
    };
    int64_t min_size_;
    WorkerPool pool_;
    Ahead<Prepared> ahead_;
    std::vector<const tagLibFile*> order_;
    std::size_t next_ = 0;
    std::deque<Item> items_;
    int dir_fd_;
};

// Writes the entry's file as a member at the output's position: compressed
// when its compressed file, signature included, is strictly smaller than the
// file, else stored.  The compressed file goes straight into the output (or
// comes from a worker that made it ahead); a run that reaches the file's
// size stops, and the stored bytes are written over it.
// @return false for a counted error (error 4 reported).
bool LibAdd(LibCall& call, BFILE* out, const tagLibFile* pftFile, bool replacing, AddAhead* ahead) {
    const std::string path = platform::join_path(pftFile->szPath, pftFile->szDiskName);
    tagModuleHeader h{};
    std::memcpy(h.szFileName, pftFile->szFileName, kMemberNameSize);
    auto fail = [&] {
        LibError(call, kErrCantOpen, path.c_str());
        report(call, h, path.c_str(), Outcome::kFailed);
        return false;
    };
    std::optional<Prepared> ready = ahead ? ahead->take(pftFile) : std::nullopt;
    if (ready && !ready->usable && ready->opened) ready.reset();
    SourceFile own;
    if (ready ? !ready->opened : !open_source(call.options.dir_fd, path, own)) return fail();
    const SourceFile& src = ready ? ready->src : own;
    h.dwSize = static_cast<int32_t>(src.length);
    h.usDate = src.stamp.wDate;
    h.usTime = src.stamp.wTime;

    OpenFile in(bdopen(src.fd, kBRead));
    if (!in) return fail();
    const int64_t header_at = btell(out);
    put_header(out, h);                             // a place holder until the sizes are known
    const int64_t data_at = header_at + kModuleHeaderSize;
    int32_t packed;
    if (ready) {
        packed = ready->packed;
        if (packed > 0) {
            OpenFile made(platform::file_seek(ready->mem_fd, 0, 0) == 0 ? bdopen(ready->mem_fd, kBRead) : nullptr);
            if (!made || LibCopy(made.get(), out, packed) != packed) return fail();
        }
    } else {
        packed = h.dwSize > 0 ? lz_compress_stream(in.get(), out, h.dwSize - 1) : VOND_FAILED;
    }
    if (packed > 0) {
        h.cPackType = kPackCompressed;
        h.dwPackedSize = packed;
    } else {
        h.cPackType = kPackStored;
        h.dwPackedSize = h.dwSize;
        if (bseek(out, data_at, 0) < 0 || bseek(in.get(), 0, 0) != 0 ||
            LibCopy(in.get(), out, h.dwSize) != h.dwSize)
            return fail();
    }
    if (in.close() != 0) return fail();            // the file could not be read to its end
    const int64_t end = data_at + h.dwPackedSize;
    if (bseek(out, header_at, 0) < 0) return fail();
    put_header(out, h);
    if (bseek(out, end, 0) < 0) return fail();
    report(call, h, path.c_str(), replacing ? Outcome::kReplaced : Outcome::kAdded);
    return true;
}

// The order in which the update will add files: the members it will
// replace, as the pass over the old members meets them (it ends where that
// pass ends), then the entries no member matched, in list order.
std::vector<const tagLibFile*> add_order(const LibCall& call, int lib_fd, int64_t lib_length) {
    std::vector<const tagLibFile*> order;
    std::unordered_set<const tagLibFile*> matched;
    int64_t pos = kLibHeaderSize;
    uint8_t raw[kModuleHeaderSize];
    while (lib_fd >= 0 && LibSeek(lib_fd, pos, 0) == pos && LibRead(lib_fd, raw, sizeof raw) == kModuleHeaderSize) {
        const tagModuleHeader h = decode_module_header(raw);
        pos += kModuleHeaderSize;
        if (h.dwPackedSize < 0 || pos + h.dwPackedSize > lib_length) break;
        if (const tagLibFile* e = CmdLineFile(call, h.szFileName)) {
            order.push_back(e);
            matched.insert(e);
        }
        pos += h.dwPackedSize;
    }
    for (const tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e))
        if (!matched.count(e)) order.push_back(e);
    return order;
}

// The pass over the old members: each one kept as it is, replaced in its
// place, or left out.  A member cut short or with a negative size is a
// counted error.
void LibReplace(LibCall& call, BFILE* in, int64_t lib_length, BFILE* out, int mode, unsigned& nErrors,
                AddAhead* ahead) {
    int64_t pos = kLibHeaderSize;
    uint8_t raw[kModuleHeaderSize];
    while (in && bread_n(in, raw, sizeof raw) == sizeof raw) {
        call.htHeader = decode_module_header(raw);
        const tagModuleHeader& h = call.htHeader;
        pos += kModuleHeaderSize;
        const int64_t end = pos + h.dwPackedSize;
        if (h.dwPackedSize < 0 || end > lib_length) {
            ++nErrors;
            return;
        }
        tagLibFile* e = CmdLineFile(call, h.szFileName);
        if (!e) {
            bwrite(out, raw, sizeof raw);
            if (LibCopy(in, out, h.dwPackedSize) != h.dwPackedSize) {
                ++nErrors;
                return;
            }
        } else {
            if (mode != 0) {
                report(call, h, nullptr, Outcome::kDeleted);
            } else if (!LibAdd(call, out, e, true, ahead)) {
                ++nErrors;
            }
            e->cStatus = 1;
            if (bseek(in, end, 0) != end) {
                ++nErrors;
                return;
            }
        }
        pos = end;
    }
}

}  // namespace

std::size_t bread_n(BFILE* in, uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (bpending(in) == 0) {
            const uint16_t c = bgetc(in);           // refills, or tells the end
            if (c == 0xFFFF) break;
            dst[got++] = static_cast<uint8_t>(c);
            continue;
        }
        const std::size_t k = std::min(n - got, bpending(in));
        std::memcpy(dst + got, bnext(in), k);
        bconsume(in, k);
        got += k;
    }
    return got;
}

int64_t LibCopy(BFILE* in, BFILE* out, int64_t dwSize) {
    int64_t copied = 0;
    while (copied < dwSize) {
        if (bpending(in) == 0) {
            const uint16_t c = bgetc(in);
            if (c == 0xFFFF) break;
            bputc(out, static_cast<uint8_t>(c));
            ++copied;
            continue;
        }
        const auto k = static_cast<std::size_t>(std::min<int64_t>(dwSize - copied, static_cast<int64_t>(bpending(in))));
        bwrite(out, bnext(in), k);
        bconsume(in, k);
        copied += static_cast<int64_t>(k);
    }
    return copied;
}

int16_t LibUpdate(LibCall& call, const char* pszLibName, int mode) {
    unsigned nErrors = 0;
    if (call.nFileCount == 0) {
        LibError(call, kErrNoFiles);
        return -3;
    }
    const bool dry_run = call.options.dry_run;
    LockedLib lib;
    if (!pszLibName || !open_locked(pszLibName, dry_run, lib)) return -4;

    uint8_t raw[kLibHeaderSize];
    if (lib.fd >= 0) {
        if (platform::file_read(lib.fd, raw, sizeof raw) != kLibHeaderSize ||
            !lib_signature_ok(decode_lib_header(raw))) {
            LibError(call, kErrInvalidLib);
            return -6;
        }
    } else {
        encode_lib_header(new_lib_header(), raw);   // a dry run of a new library
    }
    call.lhTemp = decode_lib_header(raw);

    platform::TempFile temp;
    int sink_fd = -1;
    if (dry_run) {
        sink_fd = platform::open_null_sink();
    } else if (temp.create(lib.dir_fd)) {
        sink_fd = temp.fd();
    }
    {
        OpenFile out(sink_fd >= 0 ? bdopen(sink_fd, kBWrite) : nullptr);
        OpenFile in(lib.fd >= 0 ? bdopen(lib.fd, kBRead) : nullptr);
        if (!out || (lib.fd >= 0 && !in)) {
            ++nErrors;
        } else {
            bwrite(out.get(), raw, sizeof raw);
            const int64_t length = lib.fd >= 0 ? platform::file_length(lib.fd) : kLibHeaderSize;
            // With workers, the files are compressed ahead in the order the
            // adds will want them.  The order is read from the library
            // before the pass, which then reads it from the header on.
            std::unique_ptr<AddAhead> ahead;
            if (mode == 0 && call.options.workers > 1) {
                std::vector<const tagLibFile*> order = add_order(call, lib.fd, length);
                ahead = std::make_unique<AddAhead>(call.options.workers, std::move(order), call.options.dir_fd,
                                                   std::max<int64_t>(call.options.worker_min_size, 0));
            }
            if (lib.fd >= 0 && bseek(in.get(), kLibHeaderSize, 0) != kLibHeaderSize) ++nErrors;
            LibReplace(call, in.get(), length, out.get(), mode, nErrors, ahead.get());
            for (tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e)) {
                if (e->cStatus != 0) continue;
                if (mode != 0) {
                    LibError(call, kErrNoMatch, e->szFileName);
                } else if (!LibAdd(call, out.get(), e, false, ahead.get())) {
                    ++nErrors;
                }
            }
            if (out.close() != 0) ++nErrors;       // a write failed (a full disk)
        }
    }
    if (dry_run && sink_fd >= 0) platform::file_close(sink_fd);
    if (nErrors == 0 && !dry_run &&
        !(platform::copy_mode(lib.fd, temp.fd()) && temp.commit(lib.base.c_str())))
        ++nErrors;
    if (nErrors > 0) {
        LibError(call, kErrFatal);
        return -10;
    }
    return 0;
}

}  // namespace vond
