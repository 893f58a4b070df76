// The update: a complete new library built beside the library, then renamed
// over it in one step, only when no error was counted.  The library is
// locked for the whole update, so two updates take turns.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_walk.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/path.h"

namespace vond {

namespace {

// How often opening the library may find that its name was renamed over or
// taken meanwhile before the update gives up: each time means another update
// finished in between, so only a name that keeps changing under us runs out.
constexpr int kOpenAttempts = 100;

// The library, open for reading and writing, locked, and known to be the
// file its name leads to.
struct LockedLib {
    platform::Fd dir;           // the library's directory
    std::string base;           // the library's own name in it, links resolved
    platform::Fd fd;            // none in a dry run of a library that does not exist
    platform::FileInfo info;    // the library as locked
    bool created = false;       // this update made it (the empty library)
};

// Makes the empty library (its 64-byte header) under L.base, only if no
// other update was faster.  @return 0; -EEXIST (open the winner's); -errno.
int create_empty(LockedLib& L, platform::FileInfo& made) {
    platform::Output fresh;
    if (const int rc = platform::Output::create(L.dir.get(), L.base, platform::Place::kBeside,
                                                platform::new_file_mode(), fresh);
        rc < 0)
        return rc;
    uint8_t raw[kLibHeaderSize];
    encode_lib_header(new_lib_header(), raw);
    if (const int rc = platform::write_all(fresh.fd(), raw, sizeof raw); rc < 0) return rc;
    if (const int rc = platform::file_info(fresh.fd(), made); rc < 0) return rc;
    return fresh.commit(platform::Replace::kNo, true);
}

// Opens the library the name leads to (through symbolic links; a dangling
// one's target is where a missing library is made) and locks it.
// @return 0, or the negative code of what failed.
int open_locked(const char* lib, bool dry_run, LockedLib& L) {
    platform::FileInfo made;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        std::string target;
        if (const int rc = platform::resolve_links(AT_FDCWD, lib, target); rc < 0) return rc;
        platform::PathParts parts = platform::split_path(target);
        if (parts.base.empty()) return -EISDIR;
        L.dir = platform::Fd(platform::open_directory(AT_FDCWD, parts.dir.c_str()));
        if (!L.dir) return L.dir.release();
        L.base = std::move(parts.base);
        L.fd = platform::Fd(platform::open_regular(L.dir.get(), L.base.c_str(), O_RDWR, &L.info));
        if (!L.fd) {
            const int err = L.fd.release();
            if (err != -ENOENT) return err;
            if (dry_run) return 0;
            if (const int rc = create_empty(L, made); rc < 0 && rc != -EEXIST) return rc;
            continue;       // open what was made, by us or by a faster update
        }
        if (const int rc = platform::lock_exclusive(L.fd.get()); rc < 0) return rc;
        // The name may have been renamed over while we waited for the lock.
        platform::FileInfo now;
        if (const int rc = platform::file_info_at(L.dir.get(), L.base.c_str(), false, now); rc < 0) return rc;
        if (now.same_file(L.info)) {
            L.info = now;
            L.created = now.same_file(made);
            return 0;
        }
        (void)L.fd.close();
    }
    return -EAGAIN;
}

void put_header(BFILE* out, const tagModuleHeader& h) {
    uint8_t raw[kModuleHeaderSize];
    encode_module_header(h, raw);
    bwrite(out, raw, sizeof raw);
}

// A listed file, open for adding.
struct SourceFile {
    platform::Fd fd;
    platform::FileInfo info;
};

// @return 0, or why the file can't be added: a negative code of
// platform/file.h (-EFBIG for 2 GiB or more: sizes are signed 32-bit).
int open_source(int dir_fd, const std::string& path, SourceFile& src) {
    src.fd = platform::Fd(platform::open_regular(dir_fd, path.c_str(), O_RDONLY, &src.info));
    if (!src.fd) return src.fd.release();
    return src.info.size > INT32_MAX ? -EFBIG : 0;
}

// A listed file compressed ahead on a worker into a file in memory.
struct Prepared {
    int opened = 0;                 // < 0: it can't be added (LibAdd reports it)
    bool usable = false;            // false: no memory file; LibAdd compresses it itself
    SourceFile src;
    platform::Fd mem;               // the compressed file, when packed > 0
    int32_t packed = VOND_FAILED;   // > 0: compressed; else it is stored
};

Prepared prepare(int dir_fd, const std::string& path) {
    Prepared p;
    p.opened = open_source(dir_fd, path, p.src);
    if (p.opened < 0) return p;
    if (p.src.info.size == 0) {
        p.usable = true;            // nothing to compress: stored
        return p;
    }
    p.mem = platform::Fd(platform::memory_file());
    if (!p.mem) return p;
    OpenFile in(bdopen_known(p.src.fd.get(), kBRead, 0, p.src.info.size));
    OpenFile out(bdopen_known(p.mem.get(), kBWrite, 0, p.src.info.size));
    if (!in || !out) return p;
    p.packed = lz_compress_stream(in.get(), out.get(), static_cast<int32_t>(p.src.info.size - 1));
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
            platform::FileInfo info;
            const bool sized = platform::file_info_at(dir_fd_, path.c_str(), true, info) == 0;
            const bool job = sized && info.size >= min_size_ && info.size <= kAheadBytes;
            if (job && !ahead_.room(info.size)) return;
            if (job)
                ahead_.push([dir = dir_fd_, path = std::move(path)] { return prepare(dir, path); }, info.size);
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
// size stops, and the stored bytes are written over it.  A failed write of
// the output is left to the update, which tells it once.
// @return false for a counted error (error 4 reported for the file).
bool LibAdd(LibCall& call, BFILE* out, const tagLibFile* pftFile, bool replacing, AddAhead* ahead) {
    const std::string path = platform::join_path(pftFile->szPath, pftFile->szDiskName);
    tagModuleHeader h{};
    std::memcpy(h.szFileName, pftFile->szFileName, kMemberNameSize);
    auto fail = [&](int err) {
        LibError(call, kErrCantOpen, path.c_str(), {Subject::kFile, err});
        report_member(call, h, Outcome::kFailed, Verdict::kGood, err, path.c_str());
        return false;
    };
    std::optional<Prepared> ready = ahead ? ahead->take(pftFile) : std::nullopt;
    if (ready && !ready->usable && ready->opened == 0) ready.reset();
    SourceFile own;
    if (const int rc = ready ? ready->opened : open_source(call.options.dir_fd, path, own); rc < 0) return fail(rc);
    const SourceFile& src = ready ? ready->src : own;
    const platform::DosStamp stamp = platform::dos_stamp_of(src.info);
    h.dwSize = static_cast<int32_t>(src.info.size);
    h.usDate = stamp.wDate;
    h.usTime = stamp.wTime;

    OpenFile in(bdopen_known(src.fd.get(), kBRead, 0, src.info.size));
    if (!in) return fail(-ENOMEM);
    const int64_t header_at = btell(out);
    put_header(out, h);                             // a place holder until the sizes are known
    const int64_t data_at = header_at + kModuleHeaderSize;
    int32_t packed;
    if (ready) {
        packed = ready->packed;
        if (packed > 0) {
            OpenFile made(platform::seek(ready->mem.get(), 0, SEEK_SET) == 0
                              ? bdopen_known(ready->mem.get(), kBRead, 0, packed)
                              : nullptr);
            if (!made || bcopy(made.get(), out, packed) != packed) return fail(-EIO);
        }
    } else {
        packed = h.dwSize > 0 ? lz_compress_stream(in.get(), out, h.dwSize - 1) : VOND_FAILED;
    }
    if (berror(in.get())) return fail(-berror(in.get()));
    if (packed > 0) {
        h.cPackType = kPackCompressed;
        h.dwPackedSize = packed;
    } else {
        h.cPackType = kPackStored;
        h.dwPackedSize = h.dwSize;
        if (bseek(out, data_at, 0) < 0 || bseek(in.get(), 0, 0) != 0) return false;
        if (bcopy(in.get(), out, h.dwSize) != h.dwSize) return fail(berror(in.get()) ? -berror(in.get()) : -EIO);
    }
    if (const int rc = in.close(); rc != 0) return fail(-EIO);      // the file could not be read to its end
    const int64_t end = data_at + h.dwPackedSize;
    if (bseek(out, header_at, 0) < 0) return false;
    put_header(out, h);
    if (bseek(out, end, 0) < 0 || berror(out)) return false;
    report_member(call, h, replacing ? Outcome::kReplaced : Outcome::kAdded, Verdict::kGood, 0, path.c_str());
    return true;
}

// The walk's damage as the update tells it: a member it can't carry over.
void report_damage(const LibCall& call, const WalkEntry& m) {
    LibError(call, kErrInvalidLib, m.name.c_str(), {Subject::kMember, 0, m.verdict});
}

// The order in which the update will add files: the members it will
// replace, as the pass over the old members meets them (it ends where that
// pass ends), then the entries no member matched, in list order.
std::vector<const tagLibFile*> add_order(const LibCall& call, int lib_fd, int64_t lib_length) {
    std::vector<const tagLibFile*> order;
    std::unordered_set<const tagLibFile*> matched;
    platform::Fd own(lib_fd >= 0 ? platform::reopen_read(lib_fd) : -1);
    OpenFile in(own && platform::seek(own.get(), kLibHeaderSize, SEEK_SET) == kLibHeaderSize
                    ? bdopen(own.get(), kBRead)
                    : nullptr);
    if (in) {
        MemberWalk walk(in.get(), lib_length);
        while (const WalkEntry* m = walk.next()) {
            if (m->ends_walk()) break;
            if (m->verdict == Verdict::kZeroRun) continue;
            if (const tagLibFile* e = CmdLineFile(call, m->h.szFileName)) {
                order.push_back(e);
                matched.insert(e);
            }
        }
    }
    for (const tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e))
        if (!matched.count(e)) order.push_back(e);
    return order;
}

// Writes n zero bytes: a run of all-zero headers carried over as it stands.
void put_zeros(BFILE* out, int64_t n) {
    static constexpr uint8_t kZeros[4096] = {};
    for (; n > 0; n -= static_cast<int64_t>(sizeof kZeros))
        bwrite(out, kZeros, static_cast<std::size_t>(std::min<int64_t>(n, sizeof kZeros)));
}

// The pass over the old members: each one kept as it is, replaced in its
// place, or left out.  A member cut short or with a negative size, and a
// library that can't be read to its end, are counted errors; a header cut
// short after the last member is dropped.
void LibReplace(LibCall& call, BFILE* in, int64_t lib_length, BFILE* out, LibOp op, unsigned& nErrors,
                AddAhead* ahead) {
    if (!in) return;            // a library made by this update has no members
    MemberWalk walk(in, lib_length);
    while (const WalkEntry* m = walk.next()) {
        if (m->ends_walk()) {
            report_damage(call, *m);
            ++nErrors;
            return;
        }
        if (m->verdict == Verdict::kZeroRun) {
            put_zeros(out, int64_t{m->count} * kModuleHeaderSize);
            continue;
        }
        tagLibFile* e = CmdLineFile(call, m->h.szFileName, true);
        if (!e) {
            bwrite(out, m->raw, kModuleHeaderSize);
            if (bcopy(in, out, m->h.dwPackedSize) != m->h.dwPackedSize) break;   // a read failed
        } else if (op != LibOp::kAdd) {
            report_member(call, m->h, Outcome::kDeleted, m->verdict, 0, nullptr, 1, m->header_at);
        } else if (!LibAdd(call, out, e, true, ahead)) {
            ++nErrors;
        }
    }
    if (const int err = walk.read_error() ? walk.read_error() : -berror(in); err != 0) {
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, err});
        ++nErrors;
    }
}

// Writes the new library into sink_fd: the header, the pass over the old
// members, then the files no member matched.  Errors are counted.
void write_library(LibCall& call, const LockedLib& lib, const uint8_t* raw, int sink_fd, LibOp op,
                   unsigned& nErrors) {
    OpenFile out(bdopen_known(sink_fd, kBWrite, 0, INT64_MAX));
    OpenFile in(lib.fd ? read_members(lib.fd.get(), lib.info.size) : nullptr);
    if (!out || (lib.fd && !in)) {
        ++nErrors;
        return;
    }
    bwrite(out.get(), raw, kLibHeaderSize);
    const int64_t length = lib.fd ? lib.info.size : kLibHeaderSize;
    // With workers, the files are compressed ahead in the order the adds
    // will want them.  The order is read from the library before the pass,
    // which then reads it from the header on.
    std::unique_ptr<AddAhead> ahead;
    if (op == LibOp::kAdd && call.options.workers > 1) {
        std::vector<const tagLibFile*> order = add_order(call, lib.fd.get(), length);
        ahead = std::make_unique<AddAhead>(call.options.workers, std::move(order), call.options.dir_fd,
                                           std::max<int64_t>(call.options.worker_min_size, 0));
    }
    LibReplace(call, in.get(), length, out.get(), op, nErrors, ahead.get());
    if (op != LibOp::kAdd) report_unmatched(call);
    for (tagLibFile* e = LibFirstNode(call); op == LibOp::kAdd && e; e = LibNextNode(call, e))
        if (e->cStatus == 0 && !LibAdd(call, out.get(), e, false, ahead.get())) ++nErrors;
    const int write_err = bflush(out.get());
    if (out.close() != 0) {             // a write failed (a full disk)
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, write_err ? -write_err : -EIO});
        ++nErrors;
    }
}

}  // namespace

int16_t LibUpdate(LibCall& call, const char* pszLibName, LibOp op) {
    unsigned nErrors = 0;
    if (call.nFileCount == 0) {
        LibError(call, kErrNoFiles);
        return kUpdateNoFiles;
    }
    if (!pszLibName) return VOND_ERR_CANT_OPEN;
    call.lib_name = pszLibName;
    const char* lib_name = call.lib_name.c_str();
    const bool dry_run = call.options.dry_run;
    LockedLib lib;
    if (const int rc = open_locked(pszLibName, dry_run, lib); rc < 0) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
        return VOND_ERR_CANT_OPEN;
    }
    uint8_t raw[kLibHeaderSize];
    if (lib.fd) {
        const int rc = report_opened(call, read_library_header(lib.fd.get(), raw));
        if (rc < 0) return VOND_ERR_CANT_OPEN;
        if (rc == kNotALibrary) return VOND_ERR_NOT_LIBRARY;
    } else {
        encode_lib_header(new_lib_header(), raw);   // a dry run of a new library
    }

    // The new library, private while it is written; it gets the old one's
    // mode, owner and group at commit.
    platform::Output made;
    platform::Fd null_sink;
    int sink_fd = -1;
    if (dry_run) {
        null_sink = platform::Fd(platform::open_null_sink());
        sink_fd = null_sink.get();
    } else if (const int rc = platform::Output::create(lib.dir.get(), lib.base, platform::Place::kBeside,
                                                       lib.info.mode, made);
               rc < 0) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
    } else {
        made.keep_owner(lib.info.uid, lib.info.gid);
        sink_fd = made.fd();
    }
    if (sink_fd < 0) ++nErrors;
    else write_library(call, lib, raw, sink_fd, op, nErrors);
    if (nErrors == 0 && !dry_run) {
        if (const int rc = made.commit(platform::Replace::kYes, true); rc < 0) {
            LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
            // Renamed into place, only its directory not synced: the update
            // is done and can't be taken back.
            if (!made.placed()) ++nErrors;
        }
    }
    if (nErrors > 0) {
        LibError(call, kErrFatal);
        // Only while the name still leads to the library made and locked here.
        platform::FileInfo now;
        if (lib.created && !call.options.keep_created_library &&
            platform::file_info_at(lib.dir.get(), lib.base.c_str(), false, now) == 0 && now.same_file(lib.info))
            (void)platform::remove_at(lib.dir.get(), lib.base.c_str());
        return VOND_ERR_FATAL;
    }
    return 0;
}

}  // namespace vond
