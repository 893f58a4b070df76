// The update: a complete new library built beside the library, then renamed
// over it in one step, only when no error was counted.  The library is
// locked for the whole update, so two updates take turns.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_turns.h"
#include "library/vond_walk.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/path.h"

namespace vond {

namespace {

// The library, open for reading and writing, locked, and known to be the
// file its name leads to.
struct LockedLib {
    platform::Fd dir;           // the library's directory
    std::string base;           // the library's own name in it, links resolved
    UpdateTurn turn;            // this process's turn on the name
    platform::Fd fd;            // none for a library that does not exist yet and is not made first
    platform::FileInfo info;    // the library as locked
};

// Makes the empty library (its 64-byte header) under L.base, only if no
// other update was faster.  @return 0; -EEXIST (open the winner's); -errno.
int create_empty(LockedLib& L) {
    platform::Output fresh;
    if (const int rc = platform::Output::create(L.dir.get(), L.base,
                                                platform::new_file_mode(), fresh);
        rc < 0)
        return rc;
    uint8_t raw[kLibHeaderSize];
    encode_lib_header(new_lib_header(), raw);
    if (const int rc = platform::write_all(fresh.fd(), raw, sizeof raw); rc < 0) return rc;
    return fresh.commit(platform::Replace::kNo, true);
}

// Opens the library the name leads to (through symbolic links; a dangling
// one's target is where a missing library is made, when `create`) and
// locks it: the process's turn on its name first, then the flock that
// other processes take.  A name renamed over while the flock was waited for
// is opened again, as often as that happens: each time another process's
// update was done meanwhile.
// @return 0, or the negative code of what failed.
int open_locked(const char* lib, bool create, LockedLib& L) {
    for (;;) {
        std::string target;
        if (const int rc = platform::resolve_links(platform::kCurrentDir, lib, target); rc < 0) return rc;
        platform::PathParts parts = platform::split_path(target);
        if (parts.base.empty()) return -EISDIR;
        L.dir = platform::Fd(platform::open_directory(platform::kCurrentDir, parts.dir.c_str()));
        if (!L.dir) return L.dir.release();
        platform::FileInfo dir_info;
        if (const int rc = platform::file_info(L.dir.get(), dir_info); rc < 0) return rc;
        L.base = std::move(parts.base);
        // A turn held from an earlier attempt goes first: a thread never
        // waits for one name's turn while it holds another's.
        L.turn = UpdateTurn();
        L.turn = UpdateTurn(dir_info.dev, dir_info.ino, L.base);
        L.fd = platform::Fd(platform::open_regular(L.dir.get(), L.base.c_str(), platform::kOpenReadWrite, &L.info));
        if (!L.fd) {
            const int err = L.fd.release();
            if (err != -ENOENT) return err;
            L.info = {};
            if (!create) return 0;
            if (const int rc = create_empty(L); rc < 0 && rc != -EEXIST) return rc;
            continue;       // open what was made, by us or by a faster update
        }
        if (const int rc = platform::lock_exclusive(L.fd.get()); rc < 0) return rc;
        // The name may have been renamed over while we waited for the lock.
        platform::FileInfo now;
        if (const int rc = platform::file_info_at(L.dir.get(), L.base.c_str(), false, now); rc < 0) return rc;
        if (now.same_file(L.info)) {
            L.info = now;
            return 0;
        }
        (void)L.fd.close();
    }
}

// A listed file, open for adding.
struct SourceFile {
    platform::Fd fd;
    platform::FileInfo info;
};

// @return 0, or why the file can't be added: a negative code of
// platform/file.h (-EFBIG for 2 GiB or more: sizes are signed 32-bit).
int open_source(int dir_fd, const std::string& path, SourceFile& src) {
    src.fd = platform::Fd(platform::open_regular(dir_fd, path.c_str(), platform::kOpenRead, &src.info));
    if (!src.fd) return src.fd.release();
    return src.info.size > INT32_MAX ? -EFBIG : 0;
}

// The largest file a member can hold: sizes are signed 32-bit.
constexpr int64_t kMaxMember = INT32_MAX;

// Compresses the whole input into `out` (a record or memory), stopping (as a
// failure) once the compressed file would not be smaller than the input as
// its size says.
// @return the compressed file's size, or VOND_FAILED; `read` receives the
//         bytes of input taken (past kMaxMember: the input is too large).
template <class Out>
int32_t compress_input(BFILE* in, Out&& out, int64_t size, int64_t& read) {
    const int32_t max_out = size > 0 ? static_cast<int32_t>(size - 1) : INT32_MAX;
    const int32_t packed = lz_compress_stream(in, out, max_out, kMaxMember);
    read = btell(in);
    return packed;
}

// Whether a file of `read` bytes is stored compressed: when its compressed
// file (`packed` bytes, signature included) is strictly smaller.
bool gains(int32_t packed, int64_t read) { return packed > 0 && packed < read; }

// Whether the file changed while `read` bytes of it were read: then it is
// added as it was read, and told.
bool changed_since(const SourceFile& src, int64_t read) {
    platform::FileInfo after;
    return platform::file_info(src.fd.get(), after) == 0 && platform::changed_while_read(src.info, after, read);
}

// A listed file compressed ahead on a worker, into memory.
struct Prepared {
    int opened = 0;                 // < 0: it can't be added (LibAdd reports it)
    bool usable = false;            // false: no memory for it, or a read failed: LibAdd does it itself
    SourceFile src;
    std::vector<uint8_t> bytes;     // the compressed file, when it is one
    int32_t packed = VOND_FAILED;   // > 0: compressed, if smaller than `read`; else it is stored
    int64_t read = 0;               // the bytes of input the compression took
    bool changed = false;           // the file changed while the compression read it
};

Prepared prepare(int dir_fd, const std::string& path, LibProgress* progress) {
    Prepared p;
    p.opened = open_source(dir_fd, path, p.src);
    if (p.opened < 0) return p;
    OpenFile in(bdopen_input(p.src.fd.get(), p.src.info.size, 0));
    if (!in) return p;
    if (progress) in.get()->counted = &progress->done;
    try {
        p.packed = compress_input(in.get(), p.bytes, p.src.info.size, p.read);
    } catch (const std::bad_alloc&) {
        return p;                   // no memory to hold it: LibAdd does the work itself
    }
    if (!gains(p.packed, p.read)) p.bytes = {};
    // A read that failed is LibAdd's to tell: it reads the file itself.
    p.usable = !berror(in.get());
    p.changed = changed_since(p.src, p.read);
    // LibAdd reads a file again only to store it: a compressed one is closed
    // here, off the update's thread.
    if (p.usable && !p.bytes.empty()) {
        in.close();
        p.src.fd = platform::Fd();
    }
    return p;
}

// One add as the update plans it: the file, and the member it replaces.
struct PlannedAdd {
    const tagLibFile* entry;
    bool replacing;
    uint8_t raw[kModuleHeaderSize];     // replacing: the member's header
    int64_t data_at;                    // replacing: where its data lies in the old library
    int32_t packed;                     // replacing: its packed size
};

// The files of an update compressed ahead, in the order LibAdd will want
// them, as the update plans them: work ahead as Ahead<Key, Result> has it
// (room, push, take), each add beside its file.  Each worker takes the next planned file
// that none has taken yet: a small file costs no more to hand over than a
// count, and large ones spread over the workers.  At most a window of files
// (kRing, or fewer when the process can spare fewer descriptors: a file
// waits open unless it was compressed) and kAheadBytes of compressed bytes
// wait for LibAdd.
// Files are handed over through a ring of slots and counters, not a lock: a
// lock taken for every file, by every worker, cost more than the files.
class AddAhead {
public:
    AddAhead(int workers, int dir_fd, LibProgress* progress)
        : workers_(workers > 0 ? workers : 1), window_(std::min(kRing, platform::descriptors_ahead())), dir_fd_(dir_fd),
          progress_(progress), pool_(workers_) {}
    ~AddAhead() {
        stopping_ = true;
        wake_workers(true);
    }   // then pool_ waits for the workers
    AddAhead(const AddAhead&) = delete;
    AddAhead& operator=(const AddAhead&) = delete;

    // Whether another file may be planned; without room enough are planned
    // to keep the workers busy, and the update adds the oldest first.
    bool room() const { return planned_ - taken_ < window_; }
    bool empty() const { return planned_ == taken_; }

    // The next add that LibAdd will do.  Only with room().
    void push(const PlannedAdd& add) {
        Slot& slot = ring_[planned_ % kRing];
        slot.add = add;
        slot.path = platform::join_path(add.entry->dir, add.entry->disk_name);
        slot.done.store(false, std::memory_order_relaxed);
        planned_.store(planned_ + 1);
        if (started_ == 0) start_worker();
        wake_workers(false);
    }

    // The oldest add planned, with its file prepared when a worker took it;
    // else nothing, and LibAdd works alone.  Not when empty().
    std::pair<PlannedAdd, std::optional<Prepared>> take() {
        const std::size_t t = taken_;
        Slot& slot = ring_[t % kRing];
        const PlannedAdd add = slot.add;
        std::size_t c = t;
        if (claimed_.compare_exchange_strong(c, t + 1)) {   // no worker has it yet: LibAdd is as quick
            taken_.store(t + 1);
            start_worker();             // the workers fall behind: one more
            return {add, std::nullopt};
        }
        if (!slot.done.load(std::memory_order_acquire)) {
            start_worker();
            slot.done.wait(false, std::memory_order_acquire);
        }
        std::optional<Prepared> p(std::move(slot.prepared));
        slot.prepared = {};
        bytes_ -= static_cast<int64_t>(p->bytes.size());
        taken_.store(t + 1);
        wake_workers(false);            // the window moved on
        return {add, std::move(p)};
    }

private:
    static constexpr std::size_t kRing = 256;
    static constexpr std::size_t kWakeFiles = 32;

    struct Slot {
        PlannedAdd add{};
        std::string path;
        Prepared prepared;
        std::atomic<bool> done{false};
    };

    // Workers start as the update finds them too few, up to the number it
    // may use: a run of small files needs fewer than the cores, and every
    // thread more contends for the same locks of the system.
    // A thread that can't be had leaves the files to those running, or to
    // LibAdd alone.
    void start_worker() {
        if (started_ == workers_) return;
        if (pool_.submit([this] { work(); })) ++started_;
        else workers_ = started_;
    }

    // A file a worker may take: planned, not taken, within the window.
    bool work_waits(std::size_t c) const {
        return c < planned_ && c - taken_ < window_ && bytes_ < kAheadBytes;
    }
    // Wakes a waiting worker (all, to stop them), only when one waits and
    // there is a run of files for it: a wake-up for every file the update
    // takes costs the update more than the file.
    void wake_workers(bool all) {
        if (idle_ == 0) return;
        if (!all) {
            const std::size_t end = std::min<std::size_t>(planned_, taken_ + window_);
            if (end < claimed_ + kWakeFiles || bytes_ >= kAheadBytes) return;
        }
        std::lock_guard<std::mutex> lock(idle_mutex_);
        if (all) idle_cv_.notify_all();
        else idle_cv_.notify_one();     // one is enough to keep ahead of the update
    }

    void work() {
        for (;;) {
            std::size_t c = claimed_;
            while (!stopping_ && !(work_waits(c) && claimed_.compare_exchange_weak(c, c + 1))) {
                if (work_waits(c)) continue;        // another worker took it: try the next
                std::unique_lock<std::mutex> lock(idle_mutex_);
                ++idle_;
                idle_cv_.wait(lock, [this] { return stopping_ || work_waits(claimed_); });
                --idle_;
                c = claimed_;
            }
            if (stopping_) return;
            Slot& slot = ring_[c % kRing];
            Prepared p = prepare(dir_fd_, slot.path, progress_);
            bytes_ += static_cast<int64_t>(p.bytes.size());
            slot.prepared = std::move(p);
            slot.done.store(true, std::memory_order_release);
            slot.done.notify_one();
        }
    }

    int workers_;                           // at most; fewer once a thread can't be had
    const std::size_t window_;              // files planned and not yet taken: no more descriptors than can be spared
    const int dir_fd_;
    LibProgress* const progress_;           // counts the bytes workers read, when set
    int started_ = 0;                       // workers running work(), touched by the update's thread only
    std::array<Slot, kRing> ring_;          // file n in slot n % kRing
    std::atomic<std::size_t> planned_{0};   // files planned; written by the update's thread
    std::atomic<std::size_t> taken_{0};     // files LibAdd took; written by the update's thread
    std::atomic<std::size_t> claimed_{0};   // files a worker (or LibAdd) took, taken_ .. planned_
    std::atomic<int64_t> bytes_{0};         // compressed bytes waiting
    std::atomic<bool> stopping_{false};
    std::atomic<int> idle_{0};              // workers waiting for a file
    std::mutex idle_mutex_;
    std::condition_variable idle_cv_;
    WorkerPool pool_;                       // last: its threads end before the state above goes
};

// What became of a listed file.
enum class Added { kDone, kFailed, kSkipped };

// Writes the entry's file as a member at the output's position: compressed
// when its compressed file, signature included, is strictly smaller than the
// file, else stored.  The file is read to its end, whatever size it reports,
// and a file that changed meanwhile is told (it is added as it was read).
// The compressed file goes straight into the output (or comes from a worker
// that made it ahead); a run that reaches the file's size stops, and the
// stored bytes are written over it.  The library itself is left out.  A
// failed write of the output is left to the update, which tells it once.
// @return kFailed for a counted error (error 4 reported for the file).
Added LibAdd(LibCall& call, BFILE* out, const tagLibFile* pftFile, bool replacing, std::optional<Prepared> ready) {
    const std::string path = platform::join_path(pftFile->dir, pftFile->disk_name);
    tagModuleHeader h{};
    std::memcpy(h.szFileName, pftFile->szFileName, kMemberNameSize);
    const char* origin = pftFile->origin.empty() ? nullptr : pftFile->origin.c_str();
    auto fail = [&](int err) {
        LibError(call, kErrCantOpen, path.c_str(), {Subject::kFile, err, Verdict::kGood, origin});
        report_member(call, h, Outcome::kFailed, Verdict::kGood, err, path.c_str());
        return Added::kFailed;
    };
    // A worker that could not read the file, or found no descriptor left,
    // leaves it to be opened here.
    if (ready && ((!ready->usable && ready->opened == 0) || ready->opened == -EMFILE || ready->opened == -ENFILE))
        ready.reset();
    SourceFile own;
    if (const int rc = ready ? ready->opened : open_source(call.options.dir_fd, path, own); rc < 0) return fail(rc);
    const SourceFile& src = ready ? ready->src : own;
    if (src.info.same_file(call.lib_info)) {
        LibError(call, kErrSkipped, path.c_str(), {Subject::kFile, platform::kErrIsTheLibrary});
        return Added::kSkipped;
    }
    const platform::DosStamp stamp = platform::dos_stamp_of(src.info);
    h.usDate = stamp.wDate;
    h.usTime = stamp.wTime;

    // The file as read here: whole, or once more to store what a worker
    // compressed to no gain.  A file a worker read has been counted already.
    std::optional<OpenFile> own_in;
    auto reader = [&]() -> BFILE* {
        if (!own_in) {
            own_in.emplace(bdopen_input(src.fd.get(), src.info.size, 0));
            if (own_in->get() && call.options.progress && !ready) own_in->get()->counted = &call.options.progress->done;
        }
        return own_in->get();
    };
    if (!ready && !reader()) return fail(-ENOMEM);
    const int64_t header_at = btell(out);
    put_header(out, h);                             // a place holder until the sizes are known
    const int64_t data_at = header_at + kModuleHeaderSize;
    int32_t packed;
    int64_t read = 0;
    bool changed = false;
    if (ready) {
        packed = ready->packed;
        read = ready->read;
        changed = ready->changed;
        if (gains(packed, read)) bwrite(out, ready->bytes.data(), ready->bytes.size());
    } else {
        packed = compress_input(reader(), out, src.info.size, read);
        if (berror(reader())) return fail(-berror(reader()));
    }
    if (read > kMaxMember) return fail(-EFBIG);
    if (gains(packed, read)) {
        h.cPackType = kPackCompressed;
        h.dwPackedSize = packed;
        h.dwSize = static_cast<int32_t>(read);
        if (!ready) changed = changed_since(src, read);
    } else {
        BFILE* in = reader();
        if (!in) return fail(-ENOMEM);
        if (bseek(out, data_at, 0) < 0 || bseek(in, 0, 0) != 0) return Added::kFailed;
        read = bcopy(in, out, kMaxMember + 1);
        if (berror(in)) return fail(-berror(in));
        if (read > kMaxMember) return fail(-EFBIG);
        h.cPackType = kPackStored;
        h.dwPackedSize = h.dwSize = static_cast<int32_t>(read);
        changed = changed_since(src, read);
    }
    if (changed) LibError(call, kWarnChanged, path.c_str(), {Subject::kFile, platform::kErrChangedWhileRead});
    const int64_t end = data_at + h.dwPackedSize;
    if (bseek(out, header_at, 0) < 0) return Added::kFailed;
    put_header(out, h);
    if (bseek(out, end, 0) < 0 || berror(out)) return Added::kFailed;
    report_member(call, h, replacing ? Outcome::kReplaced : Outcome::kAdded, Verdict::kGood, 0, path.c_str());
    return Added::kDone;
}

// The walk's damage as the update tells it: a member it can't carry over.
void report_damage(const LibCall& call, const WalkEntry& m) {
    LibError(call, kErrInvalidLib, m.name.c_str(), {Subject::kMember, 0, m.verdict});
}

// The bytes of the files an add will read, as their sizes say now.
int64_t files_size(const LibCall& call) {
    int64_t total = 0;
    for (const tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e)) {
        platform::FileInfo info;
        const std::string path = platform::join_path(e->dir, e->disk_name);
        if (platform::file_info_at(call.options.dir_fd, path.c_str(), true, info) == 0) total += info.size;
    }
    return total;
}
// Writes n zero bytes: a run of all-zero headers carried over as it stands.
void put_zeros(BFILE* out, int64_t n) {
    static constexpr uint8_t kZeros[4096] = {};
    for (; n > 0; n -= static_cast<int64_t>(sizeof kZeros))
        bwrite(out, kZeros, static_cast<std::size_t>(std::min<int64_t>(n, sizeof kZeros)));
}

// The adds of an update in their order.  With workers each file is planned
// as soon as its place is known and added once enough are planned to keep
// the workers busy, or when the output reaches something else (a member
// kept, the end); without, each is added at once.  A file that turns out to
// be the library itself leaves the member it would replace as it was.
class Adds {
public:
    Adds(LibCall& call, BFILE* in, BFILE* out, AddAhead* ahead, unsigned& nErrors)
        : call_(call), in_(in), out_(out), ahead_(ahead), nErrors_(nErrors) {}

    // Adds e's file, in place of the member m when there is one.
    void add(const tagLibFile* e, const WalkEntry* m) {
        PlannedAdd p{e, m != nullptr, {}, m ? m->data_at : 0, m ? m->h.dwPackedSize : 0};
        if (m) std::memcpy(p.raw, m->raw, kModuleHeaderSize);
        if (!ahead_) {
            one(p, std::nullopt);
            return;
        }
        ahead_->push(p);
        while (!ahead_->room()) pop();
    }
    // Adds every file planned: the output goes on with something else.
    void drain() {
        while (ahead_ && !ahead_->empty()) pop();
    }

private:
    void one(const PlannedAdd& p, std::optional<Prepared> ready) {
        const Added added = LibAdd(call_, out_, p.entry, p.replacing, std::move(ready));
        if (added == Added::kFailed) ++nErrors_;
        else if (added == Added::kSkipped && p.replacing) keep(p);
    }
    // Copies the old member as it stands, wherever the pass has got to, and
    // puts the pass back where it was.  A read that fails is the pass's
    // error (the old library's record tells it).
    void keep(const PlannedAdd& p) {
        const int64_t back = btell(in_);
        bwrite(out_, p.raw, kModuleHeaderSize);
        if (bseek(in_, p.data_at, 0) != p.data_at || bcopy(in_, out_, p.packed) != p.packed ||
            bseek_ahead(in_, back) != back)
            ++nErrors_;
    }
    void pop() {
        auto [p, ready] = ahead_->take();
        one(p, std::move(ready));
    }

    LibCall& call_;
    BFILE* in_;
    BFILE* out_;
    AddAhead* ahead_;
    unsigned& nErrors_;
};

// The pass over the old members, read once from the first header to the
// last: each one kept as it is, replaced in its place, or left out.  A
// member cut short or with a negative size, and a library that can't be read
// to its end, are counted errors; a header cut short after the last member
// is dropped.
void LibReplace(LibCall& call, BFILE* in, int64_t lib_length, BFILE* out, LibOp op, unsigned& nErrors,
                Adds& adds) {
    if (!in) return;            // a library made by this update has no members
    MemberWalk walk(in, lib_length);
    while (const WalkEntry* m = walk.next()) {
        const tagLibFile* e = m->ends_walk() || m->verdict == Verdict::kZeroRun
                                  ? nullptr
                                  : CmdLineFile(call, m->h.szFileName, true);
        if (e && op == LibOp::kAdd) {
            adds.add(e, m);
            continue;
        }
        adds.drain();           // whatever comes next follows the files added so far
        if (m->ends_walk()) {
            report_damage(call, *m);
            ++nErrors;
            return;
        }
        if (m->verdict == Verdict::kZeroRun) {
            put_zeros(out, int64_t{m->count} * kModuleHeaderSize);
        } else if (!e) {
            bwrite(out, m->raw, kModuleHeaderSize);
            if (bcopy(in, out, m->h.dwPackedSize) != m->h.dwPackedSize) break;   // a read failed
        } else {
            report_member(call, m->h, Outcome::kDeleted, m->verdict, 0, nullptr, 1, m->header_at);
        }
    }
    adds.drain();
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
    if (LibProgress* progress = call.options.progress) {
        // An add reads the files it adds; a delete, the library it copies.
        progress->total = op == LibOp::kAdd ? files_size(call) : length;
        if (op != LibOp::kAdd && in) in.get()->counted = &progress->done;
    }
    // With workers, the files are compressed ahead, planned as the pass
    // meets the members they replace, then in list order.
    std::unique_ptr<AddAhead> ahead;
    if (op == LibOp::kAdd && call.options.workers > 1)
        ahead = std::make_unique<AddAhead>(call.options.workers, call.options.dir_fd, call.options.progress);
    Adds adds(call, in.get(), out.get(), ahead.get(), nErrors);
    LibReplace(call, in.get(), length, out.get(), op, nErrors, adds);
    if (op != LibOp::kAdd) report_unmatched(call);
    for (tagLibFile* e = LibFirstNode(call); op == LibOp::kAdd && e; e = LibNextNode(call, e))
        if (e->cStatus == 0) adds.add(e, nullptr);
    adds.drain();
    // The new library ends where its last member does: a compression that
    // came out too large for a file that shrank may have written past it.
    const int64_t end = btell(out.get());
    int write_err = out.close();
    platform::FileInfo made;
    if (!write_err && platform::file_info(sink_fd, made) == 0 && made.kind == platform::FileKind::kRegular &&
        made.size > end)
        write_err = platform::set_length(sink_fd, end);
    if (write_err) {                    // a write failed (a full disk)
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, write_err});
        ++nErrors;
    }
}

// What update_once gives when the library it found missing was made by
// another process before its own could take the name: the update is done
// again, on that library.
constexpr int16_t kMadeMeanwhile = INT16_MIN;

int16_t update_once(LibCall& call, LibOp op) {
    unsigned nErrors = 0;
    const char* lib_name = call.lib_name.c_str();
    const bool dry_run = call.options.dry_run;
    const bool whole = static_cast<bool>(call.options.fails_command);
    LockedLib lib;
    if (const int rc = open_locked(lib_name, !dry_run && !whole, lib); rc < 0) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
        return VOND_ERR_CANT_OPEN;
    }
    if (!lib.fd && whole && op == LibOp::kDelete) {     // nothing to delete from, and nothing made
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, -ENOENT});
        return VOND_ERR_CANT_OPEN;
    }
    call.lib_info = lib.info;
    uint8_t raw[kLibHeaderSize];
    if (lib.fd) {
        const int rc = report_opened(call, read_library_header(lib.fd.get(), raw));
        if (rc < 0) return VOND_ERR_CANT_OPEN;
        if (rc == kNotALibrary) return VOND_ERR_NOT_LIBRARY;
    } else {
        encode_lib_header(new_lib_header(), raw);   // a library made by this update
    }

    // The new library, private while it is written; it gets the old one's
    // mode, owner and group at commit.
    platform::Output made;
    platform::Fd null_sink;
    int sink_fd = -1;
    if (dry_run) {
        null_sink = platform::Fd(platform::open_null_sink());
        sink_fd = null_sink.get();
    } else if (const int rc = platform::Output::create(lib.dir.get(), lib.base,
                                                       lib.fd ? lib.info.mode : platform::new_file_mode(), made);
               rc < 0) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
    } else {
        if (lib.fd) made.keep_owner(lib.info.uid, lib.info.gid);
        sink_fd = made.fd();
    }
    if (sink_fd < 0) ++nErrors;
    else write_library(call, lib, raw, sink_fd, op, nErrors);
    if (nErrors == 0 && !call.command_failed && !dry_run) {
        // A library made here takes a name that nothing has, or none.
        const int rc = made.commit(lib.fd ? platform::Replace::kYes : platform::Replace::kNo, true);
        if (rc == -EEXIST && !lib.fd) return kMadeMeanwhile;
        if (rc < 0) {
            LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, rc});
            // Renamed into place, only its directory not synced: the update
            // is done and can't be taken back.
            if (made.placed()) return 0;
            ++nErrors;
        }
    }
    if (nErrors > 0 || call.command_failed) {
        LibError(call, kErrFatal);
        return VOND_ERR_FATAL;
    }
    return 0;
}

}  // namespace

int16_t LibUpdate(LibCall& call, const char* pszLibName, LibOp op) {
    if (call.nFileCount == 0) {
        LibError(call, kErrNoFiles);
        return kUpdateNoFiles;
    }
    if (!pszLibName) return VOND_ERR_CANT_OPEN;
    call.lib_name = pszLibName;
    // A command that failed in its gathering touches no library.
    if (call.command_failed) {
        LibError(call, kErrFatal);
        return VOND_ERR_FATAL;
    }
    // Done again on the library another process made meanwhile: the first
    // time there was no member, so no entry was marked as having matched one.
    for (;;)
        if (const int16_t rc = update_once(call, op); rc != kMadeMeanwhile) return rc;
}

}  // namespace vond
