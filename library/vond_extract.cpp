// The extraction walk: the selected members written as files, to one
// descriptor, or to nowhere (a test), over the one member walk.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_walk.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/output.h"

namespace vond {

namespace {

// How a member's data arrived.
struct DataOutcome {
    Verdict verdict = Verdict::kGood;   // kBadData, or kTrailingData for bytes left after the stream
    int read_error = 0;                 // the library could not be read (a negative code)
    int write_error = 0;                // the output refused bytes (a negative code)

    // A test wants every byte accounted for; an extraction has its file.
    bool ok(bool strict) const {
        return !read_error && !write_error &&
               (verdict == Verdict::kGood || (!strict && verdict == Verdict::kTrailingData));
    }
};

// Writes the member's data to `out`: a stored member's bytes, or a
// compressed member expanded to exactly its size (never more: a small
// library cannot fill a disk).  `in` stands at the member's data; `space`
// is the block of the thread's expansions.
DataOutcome put_member_data(BFILE* in, const WalkEntry& m, BFILE* out, RunSpace& space) {
    const tagModuleHeader& h = m.h;
    DataOutcome d;
    int64_t made;
    bool left_over = false;
    if (h.cPackType == kPackStored) {
        made = bcopy(in, out, h.dwSize);
    } else {
        made = lz_expand_stream(in, h.dwPackedSize, out, h.dwSize, &space);
        if (made <= 0) made = -1;                   // no bytes at all is a failed expansion too
        left_over = btell(in) - m.data_at < h.dwPackedSize;
    }
    if (berror(out)) d.write_error = -berror(out);
    else if (berror(in)) d.read_error = -berror(in);
    else if (made != h.dwSize) d.verdict = Verdict::kBadData;
    else if (left_over) d.verdict = Verdict::kTrailingData;
    return d;
}

void fail_member(const LibCall& call, const WalkEntry& m, int number, Cause cause) {
    cause.member_named = true;
    LibError(call, number, m.name.c_str(), cause);
    report_member(call, m.h, Outcome::kFailed, cause.verdict, cause.error, nullptr, m.count, m.header_at);
}

// A member the walk found damaged.  A name that can't be written is error
// 10, as a name refused anywhere; other damage is error 8.
void fail_damaged(const LibCall& call, const WalkEntry& m) {
    const bool name = m.verdict == Verdict::kNoZero || m.verdict == Verdict::kUnsafeName ||
                      m.verdict == Verdict::kZeroRun;
    fail_member(call, m, name ? kErrSkipped : kErrDecompress, {Subject::kMember, 0, m.verdict});
}

// The error of a member whose data did not all arrive.
void fail_data(const LibCall& call, const WalkEntry& m, const DataOutcome& d) {
    if (d.write_error) fail_member(call, m, kErrCantOpen, {Subject::kOutput, d.write_error});
    else if (d.read_error) fail_member(call, m, kErrCantOpen, {Subject::kLibrary, d.read_error});
    else fail_member(call, m, kErrDecompress, {Subject::kMember, 0, d.verdict});
}

Outcome done_outcome(WalkTarget target) { return target == WalkTarget::kNowhere ? Outcome::kTested : Outcome::kExtracted; }

bool settle_stream(const LibCall& call, const WalkEntry& m, const DataOutcome& d, WalkTarget target) {
    if (!d.ok(target == WalkTarget::kNowhere)) {
        fail_data(call, m, d);
        return false;
    }
    report_member(call, m.h, done_outcome(target), m.verdict, 0, nullptr, 1, m.header_at);
    return true;
}

// What happens at a member's name, decided before any byte is read.  Left
// undecided it is kFresh: the name is taken to be free, and looked at only
// when the finished file can't take it.
using Decision = platform::OutputDecision;

Decision decide(const LibCall& call, const std::string& name) {
    // Replacing, a FIFO or a device at the name takes the bytes as they come
    // (it is never replaced); a link is replaced, never written through.
    const bool replace = call.options.overwrite == Overwrite::kReplace;
    return platform::decide_output(call.options.dir_fd, name.c_str(), {replace, replace, false});
}

// Whether a member's name is looked at before its data is read: when
// nothing is to be written (a dry run tells what would be), and when
// whatever has the name keeps it, so that a member whose name is taken is
// never expanded (nor fails for its damage).  Otherwise a whole file finds
// out at its commit.
bool look_first(const LibCall& call) { return call.options.dry_run || call.options.overwrite == Overwrite::kSkip; }

// Gives a file written whole the member's date; a FIFO or a device keeps
// its own.
void date_file(const WalkEntry& m, platform::Output& out) {
    if (out.place() != platform::Place::kInPlace) (void)platform::set_dos_time(out.fd(), {m.h.usDate, m.h.usTime});
}

// A whole file made for a name taken to be free, which turned out not to
// be: what stands there now decides.  @return what commit returns (-EEXIST:
// the name is kept from the member).
int commit_decided_late(const LibCall& call, const std::string& disk, platform::Output& out) {
    const Decision now = decide(call, disk);
    switch (now.what) {
        case Decision::kFresh:          // gone again meanwhile
        case Decision::kBeside: return out.commit(now.replace(), call.options.sync);
        case Decision::kTaken: return -EEXIST;
        case Decision::kRefuse: return now.error;
        case Decision::kInPlace: break;
    }
    // The FIFO or device takes the bytes written so far.
    platform::Output there;
    if (const int rc = platform::Output::open_decided(call.options.dir_fd, disk, now, 0, there); rc < 0) return rc;
    OpenFile from(platform::seek(out.fd(), 0, SEEK_SET) == 0 ? bdopen(out.fd(), kBRead) : nullptr);
    OpenFile to(bdopen(there.fd(), kBWrite));
    if (!from || !to) return -ENOMEM;
    const int64_t length = bfilelength(from.get());
    const bool copied = bcopy(from.get(), to.get(), length) == length && !berror(from.get());
    if (const int rc = to.close(); rc < 0 || !copied) return rc < 0 ? rc : -EIO;
    out.discard();
    return there.commit(platform::Replace::kNo, false);
}

// Gives the written file (dated) the member's name, as decided.  @return
// whether the member counts as done.
bool settle_file(const LibCall& call, const WalkEntry& m, platform::Output& out, const DataOutcome& d,
                 const Decision& decided) {
    if (!d.ok(false)) {
        out.discard();
        fail_data(call, m, d);
        return false;
    }
    // Complete before it takes the name; durable first only when asked
    // (--sync): a crash of the whole system may lose a file just written.
    int rc = out.commit(decided.replace(), call.options.sync);
    if (rc == -EEXIST && decided.what == Decision::kFresh) rc = commit_decided_late(call, disk_form(call, m.name), out);
    if (rc == -EEXIST) {                    // something has the name: kept
        out.discard();
        report_member(call, m.h, Outcome::kExists, m.verdict, 0, nullptr, 1, m.header_at);
        return true;
    }
    if (rc < 0) {
        out.discard();
        fail_member(call, m, kErrCantOpen, {Subject::kOutput, rc});
        return false;
    }
    report_member(call, m.h, Outcome::kExtracted, m.verdict, 0, nullptr, 1, m.header_at);
    return true;
}

// Writes the member's data into the output.
DataOutcome write_data(const LibCall& call, BFILE* in, const WalkEntry& m, platform::Output& out) {
    DataOutcome d;
    OpenFile o(bdopen_known(out.fd(), kBWrite, 0, m.h.dwSize));
    if (!o) {
        d.write_error = -ENOMEM;
        return d;
    }
    d = put_member_data(in, m, o.get(), call.walk_space);
    if (const int rc = o.close(); rc < 0 && !d.write_error) d.write_error = rc;
    if (d.ok(false)) date_file(m, out);
    return d;
}

// One member into the call's directory under its own name, as decided.
bool extract_file(const LibCall& call, BFILE* in, const WalkEntry& m, const Decision& decided) {
    switch (decided.what) {
        case Decision::kTaken:
            report_member(call, m.h, Outcome::kExists, m.verdict, 0, nullptr, 1, m.header_at);
            return true;
        case Decision::kRefuse:
            fail_member(call, m, kErrCantOpen, {Subject::kOutput, decided.error});
            return false;
        default: break;
    }
    if (call.options.dry_run) {
        report_member(call, m.h, Outcome::kExtracted, m.verdict, 0, nullptr, 1, m.header_at);
        return true;
    }
    platform::Output out;
    const int rc = platform::Output::open_decided(call.options.dir_fd, disk_form(call, m.name), decided,
                                                  platform::new_file_mode(), out);
    if (rc < 0) {
        fail_member(call, m, kErrCantOpen, {Subject::kOutput, rc});
        return false;
    }
    return settle_file(call, m, out, write_data(call, in, m, out), decided);
}

// One selected member, done by the walk itself: `in` stands at its data.
bool do_member(const LibCall& call, BFILE* in, const WalkEntry& m, WalkTarget target, BFILE* sink,
               const Decision* decided) {
    if (m.damaged() || (target == WalkTarget::kNowhere && m.verdict != Verdict::kGood)) {
        fail_damaged(call, m);
        return false;
    }
    if (target == WalkTarget::kFiles)
        return extract_file(call, in, m,
                            decided              ? *decided
                            : look_first(call)   ? decide(call, disk_form(call, m.name))
                                                 : Decision{});
    if (call.options.dry_run) {
        report_member(call, m.h, done_outcome(target), m.verdict, 0, nullptr, 1, m.header_at);
        return true;
    }
    return settle_stream(call, m, put_member_data(in, m, sink, call.walk_space), target);
}

// A member's data handled ahead on a worker: written under its name or
// beside it (files), into a file in memory (a descriptor), or to nowhere (a
// test).  What others see (names taken for good, reports, the descriptor's
// bytes) is left to the walk, in library order.
struct MemberDone {
    bool done = false;              // false: the worker could not; the walk does the member itself
    DataOutcome data;
    platform::Output file;          // files: the member, dated, not yet committed
    int setup_error = 0;            // files: no file could be made
    platform::Fd mem;               // a descriptor: the member's bytes
};

// A member handed to a worker, with what was decided at its name: kFresh
// (taken to be free, looked at when the file is whole) or kBeside
// (something stands there).  Either way the worker writes beside.
struct Job {
    WalkEntry m;
    std::string disk;
    Decision decided;
};

// The tools a worker's batch shares: one reading of the library over the
// batch's span, and for a test one sink.
struct BatchIo {
    BFILE* in;
    BFILE* nowhere;                 // a test: the null device
    WalkTarget target;
    int dir_fd;
    RunSpace* space;                // the block the batch's expansions take in turn
};

// One member, `in` standing before its data.
MemberDone work_member(const BatchIo& io, const Job& job) {
    const WalkEntry& m = job.m;
    MemberDone d;
    if (bseek_ahead(io.in, m.data_at) != m.data_at) return d;
    if (io.target == WalkTarget::kNowhere) {
        d.data = put_member_data(io.in, m, io.nowhere, *io.space);
        d.done = !berror(io.nowhere);
        return d;
    }
    platform::Fd sink;
    int out_fd;
    if (io.target == WalkTarget::kFiles) {
        d.setup_error = platform::Output::create(io.dir_fd, job.disk, platform::new_file_mode(), d.file);
        // No descriptor left: the walk does the member itself, as it does
        // without workers.
        if (d.setup_error == -EMFILE || d.setup_error == -ENFILE) return d;
        d.done = d.setup_error < 0;
        if (d.done) return d;
        out_fd = d.file.fd();
    } else {
        sink = platform::Fd(platform::memory_file());
        if (!sink) return d;
        out_fd = sink.get();
    }
    OpenFile out(bdopen_known(out_fd, kBWrite, 0, m.h.dwSize));
    if (!out) return d;
    d.data = put_member_data(io.in, m, out.get(), *io.space);
    const int closed = out.close();
    if (io.target == WalkTarget::kFiles) {
        if (closed < 0 && !d.data.write_error) d.data.write_error = closed;
        if (d.data.ok(false)) date_file(m, d.file);
    } else if (closed < 0) {
        return d;       // a file in memory that could not take the bytes is no answer
    }
    if (io.target == WalkTarget::kDescriptor) d.mem = std::move(sink);
    d.done = true;
    return d;
}

// A run of members that lie one after another in the library, read in one
// pass.  A member the worker could not do, and every one after it once the
// library can't be read, is left to the walk.
std::vector<MemberDone> work_batch(int lib_fd, const std::vector<Job>& jobs, WalkTarget target, int dir_fd) {
    std::vector<MemberDone> done(jobs.size());
    const WalkEntry& first = jobs.front().m;
    const WalkEntry& last = jobs.back().m;
    platform::Fd lib(platform::reopen_read(lib_fd));
    if (!lib || platform::seek(lib.get(), first.data_at, SEEK_SET) != first.data_at) return done;
    OpenFile in(bdopen_known(lib.get(), kBRead, first.data_at, last.data_at + last.h.dwPackedSize));
    platform::Fd null_sink(target == WalkTarget::kNowhere ? platform::open_null_sink() : -1);
    OpenFile nowhere(null_sink ? bdopen(null_sink.get(), kBWrite) : nullptr);
    if (!in || (target == WalkTarget::kNowhere && !nowhere)) return done;
    RunSpace space;
    const BatchIo io{in.get(), nowhere.get(), target, dir_fd, &space};
    for (std::size_t i = 0; i < jobs.size() && !berror(in.get()); ++i) done[i] = work_member(io, jobs[i]);
    return done;
}

// The selected members of a walk with workers, in library order.  Members
// of worker_min_size packed bytes and more go to a worker each.  Smaller
// ones written as files go in batches, so that a worker is worth its
// hand-over; to a descriptor or to nowhere the walk does them itself: there
// a small member costs the walk less to expand than to hand over (and to a
// descriptor each would need a file in memory).
class ExtractAhead {
public:
    // Two jobs a worker, and no more files open ahead than the process can
    // spare.
    ExtractAhead(LibCall& call, int workers, int lib_fd, WalkTarget target, BFILE* in, BFILE* sink,
                 std::size_t open_ahead = platform::descriptors_ahead())
        : call_(call), pool_(workers),
          ahead_(pool_, std::min(2 * static_cast<std::size_t>(workers), open_ahead), kAheadBytes),
          batch_members_(std::clamp<std::size_t>(open_ahead / (2 * static_cast<std::size_t>(workers)), 1, 32)),
          lib_fd_(lib_fd), target_(target), in_(in), sink_(sink) {}

    // Hands the member on, or does it now (after those before it); may
    // settle earlier ones to make room.  @return false when the walk must
    // stop (the descriptor refused bytes).
    bool add(const WalkEntry& m, int16_t& ret) {
        const bool sound = target_ == WalkTarget::kNowhere ? m.verdict == Verdict::kGood : !m.damaged();
        // In memory only as much as the window holds; files are on disk.
        const int64_t weight = target_ == WalkTarget::kDescriptor ? m.h.dwSize : 0;
        const bool large = m.h.dwPackedSize >= call_.options.worker_min_size;
        bool job = sound && weight <= kAheadBytes && (large || target_ == WalkTarget::kFiles);
        std::string disk;           // files: the member's name on disk
        std::optional<Decision> decided;
        if (target_ == WalkTarget::kFiles) {
            disk = disk_form(call_, m.name);
            // What stands at the name decides (skip, replace): an earlier
            // member of the name still with the workers is placed first, as
            // it is without workers.
            if (names_.count(disk) && !drain(ret)) return false;
            // A member is taken to find its name free, as without workers,
            // unless the name must be looked at first.
            if (job && look_first(call_)) {
                decided = decide(call_, disk);
                job = decided->what == Decision::kFresh || decided->what == Decision::kBeside;
            }
        }
        if (!job) {
            // Done by the walk itself, now, after those before it: the walk
            // stands at its data, so nothing is read twice.
            if (!drain(ret)) return false;
            if (!do_member(call_, in_, m, target_, sink_, decided ? &*decided : nullptr)) ret = VOND_EXTRACT_FAILED;
            return !refused();
        }
        if (large && !push_batch(ret)) return false;
        if (target_ == WalkTarget::kFiles) ++names_[disk];
        batch_.push_back({m, std::move(disk), decided.value_or(Decision{})});
        batch_bytes_ += m.h.dwPackedSize;
        if (large || batch_.size() >= batch_members_ || batch_bytes_ >= call_.options.worker_min_size)
            return push_batch(ret, weight);
        return true;
    }

    // Settles every member handed on.  @return false as add does.
    bool drain(int16_t& ret) {
        if (!push_batch(ret)) return false;
        while (!ahead_.empty())
            if (!settle_one(ret)) return false;
        return true;
    }

private:
    bool refused() const { return target_ == WalkTarget::kDescriptor && berror(sink_); }

    // Hands the batch gathered so far to a worker.  @return false as add does.
    bool push_batch(int16_t& ret, int64_t weight = 0) {
        if (batch_.empty()) return true;
        while (!ahead_.empty() && !ahead_.room(weight))
            if (!settle_one(ret)) return false;
        auto jobs = std::make_shared<std::vector<Job>>(std::move(batch_));
        batch_.clear();
        batch_bytes_ = 0;
        // The walk counts the progress: it gets past every member's bytes,
        // read here or not.
        ahead_.push(jobs, [fd = lib_fd_, jobs, t = target_, dir = call_.options.dir_fd] {
            return work_batch(fd, *jobs, t, dir);
        }, weight);
        return true;
    }

    // Settles the oldest batch, member by member.  @return false as add does.
    bool settle_one(int16_t& ret) {
        auto [jobs, made] = ahead_.take();
        // A batch the worker had no memory for is the walk's, member by member.
        std::vector<MemberDone> done = made ? std::move(*made) : std::vector<MemberDone>(jobs->size());
        for (std::size_t i = 0; i < jobs->size(); ++i) {
            const Job& j = (*jobs)[i];
            if (target_ == WalkTarget::kFiles && --names_[j.disk] == 0) names_.erase(j.disk);
            // Once the descriptor refuses bytes, what the workers did is dropped.
            if (refused()) continue;
            if (!settle_member(j, done[i])) ret = VOND_EXTRACT_FAILED;
        }
        return !refused();
    }

    bool settle_member(const Job& j, MemberDone& d) {
        const WalkEntry& m = j.m;
        if (!d.done) {
            // The worker could not: the walk reads the member itself; its
            // next step seeks on from wherever this leaves it.
            d.file.discard();
            if (bseek_ahead(in_, m.data_at) != m.data_at) {
                fail_member(call_, m, kErrCantOpen, {Subject::kLibrary, -EIO});
                return false;
            }
            return do_member(call_, in_, m, target_, sink_, nullptr);
        }
        if (target_ == WalkTarget::kFiles) {
            if (d.setup_error < 0) {
                fail_member(call_, m, kErrCantOpen, {Subject::kOutput, d.setup_error});
                return false;
            }
            return settle_file(call_, m, d.file, d.data, j.decided);
        }
        DataOutcome data = d.data;
        if (d.mem) {
            // All the worker wrote, as the walk would have written it, or
            // the member failed.
            OpenFile made(platform::seek(d.mem.get(), 0, SEEK_SET) == 0 ? bdopen(d.mem.get(), kBRead) : nullptr);
            if (!made || bcopy(made.get(), sink_, INT64_MAX) != bfilelength(made.get()) || berror(made.get()))
                data.read_error = -EIO;
        }
        if (berror(sink_)) data.write_error = -berror(sink_);
        return settle_stream(call_, m, data, target_);
    }

    LibCall& call_;
    WorkerPool pool_;
    Ahead<std::shared_ptr<std::vector<Job>>, std::vector<MemberDone>> ahead_;   // batches, in library order
    const std::size_t batch_members_;
    int lib_fd_;
    WalkTarget target_;
    BFILE* in_;
    BFILE* sink_;
    std::vector<Job> batch_;                // gathered, not yet handed on
    int64_t batch_bytes_ = 0;
    std::unordered_map<std::string, int> names_;               // files: the names of members not yet settled
};

}  // namespace

int16_t LibExtract(LibCall& call, const char* pszLibName, WalkTarget target, int out_fd, BFILE* out_record) {
    int16_t ret = 0;
    LibraryFile lib;
    if (const int16_t rc = open_walked_library(call, pszLibName, lib); rc < 0) return rc;
    const char* lib_name = call.lib_name.c_str();
    platform::Fd null_sink;
    int sink_fd = -1;
    if (target == WalkTarget::kDescriptor) sink_fd = out_fd;
    if (target == WalkTarget::kNowhere || (target == WalkTarget::kDescriptor && call.options.dry_run)) {
        null_sink = platform::Fd(platform::open_null_sink());
        sink_fd = null_sink.get();
    }
    const bool to_record = out_record && target == WalkTarget::kDescriptor && !call.options.dry_run;
    OpenFile in(read_members(lib.fd.get(), lib.info.size));
    OpenFile own_sink(target != WalkTarget::kFiles && !to_record && sink_fd >= 0 ? bdopen(sink_fd, kBWrite) : nullptr);
    BFILE* const sink = to_record ? out_record : own_sink.get();
    if (!in || (target != WalkTarget::kFiles && !sink)) {
        LibError(call, kErrNoMemory);
        return VOND_EXTRACT_FAILED;
    }
    if (LibProgress* progress = call.options.progress) {
        progress->total = lib.info.size;
        in.get()->counted = &progress->done;
    }
    std::unique_ptr<ExtractAhead> ahead;
    if (call.options.workers > 1 && !call.options.dry_run)
        ahead = std::make_unique<ExtractAhead>(call, call.options.workers, lib.fd.get(), target, in.get(), sink);
    MemberWalk walk(in.get(), lib.info.size);
    bool going = true;
    while (going) {
        const WalkEntry* m = walk.next();
        if (!m) break;
        if (!CmdLineFile(call, m->h.szFileName, true)) {
            // Damage that hides every later member is told, selected or not,
            // after the members before it, as a walk without workers tells it.
            if (m->ends_walk()) {
                if (ahead) going = ahead->drain(ret);
                if (going) LibError(call, kErrInvalidLib, m->name.c_str(), {Subject::kMember, 0, m->verdict});
            }
            continue;
        }
        if (ahead) {
            going = ahead->add(*m, ret);
        } else {
            if (!do_member(call, in.get(), *m, target, sink, nullptr)) ret = VOND_EXTRACT_FAILED;
            // A descriptor that refuses bytes takes no further member.
            going = !(target == WalkTarget::kDescriptor && berror(sink));
        }
    }
    if (ahead && going) going = ahead->drain(ret);
    ahead.reset();
    if (going) {
        if (walk.read_error()) {
            LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, walk.read_error()});
            ret = VOND_EXTRACT_FAILED;
        } else if (walk.cut_header_bytes() > 0) {
            // Not a member: Vond's extraction is not failed by it, a test is.
            LibError(call, kErrInvalidLib, lib_name, {Subject::kLibrary, 0, Verdict::kCutHeader});
            if (target == WalkTarget::kNowhere) ret = VOND_EXTRACT_FAILED;
        }
        report_unmatched(call);
    }
    if (sink) {
        const int err = to_record ? -bflush(sink) : own_sink.close();
        if (err < 0) {
            // A test's bytes go nowhere, but a failure there is one all the same, and says so.
            LibError(call, kErrCantOpen, nullptr, {Subject::kOutput, err});
            ret = VOND_EXTRACT_FAILED;
        }
    }
    return ret;
}

int16_t LibExtractAt(LibCall& call, int lib_fd, int64_t length, int64_t header_at, int out_fd, BFILE* out_record) {
    const char* lib_name = call.lib_name.c_str();
    // The member's header first, so that the reading is sized to the member.
    uint8_t raw[kModuleHeaderSize];
    const int64_t got = header_at < kLibHeaderSize || header_at > length - kModuleHeaderSize
                            ? 0
                            : platform::seek(lib_fd, header_at, SEEK_SET) == header_at
                                  ? platform::read_full(lib_fd, raw, sizeof raw)
                                  : -EIO;
    if (got < 0) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, static_cast<int>(got)});
        return VOND_EXTRACT_FAILED;
    }
    if (got < kModuleHeaderSize) {
        LibError(call, kErrInvalidLib, lib_name, {Subject::kLibrary, 0, Verdict::kCutHeader});
        return VOND_EXTRACT_FAILED;
    }
    const int64_t packed = std::max<int32_t>(decode_module_header(raw).dwPackedSize, 0);
    OpenFile own_sink(out_record ? nullptr : bdopen(out_fd, kBWrite));
    BFILE* const sink = out_record ? out_record : own_sink.get();
    OpenFile in(platform::seek(lib_fd, header_at, SEEK_SET) == header_at
                    ? bdopen_known(lib_fd, kBRead, header_at, std::min(length, header_at + kModuleHeaderSize + packed))
                    : nullptr);
    if (!in || !sink) {
        LibError(call, kErrNoMemory);
        return VOND_EXTRACT_FAILED;
    }
    MemberWalk walk(in.get(), length);
    walk.start_at(header_at);
    const WalkEntry* m = walk.next();
    int16_t ret = 0;
    if (!m) {
        LibError(call, kErrCantOpen, lib_name, {Subject::kLibrary, walk.read_error() ? walk.read_error() : -EIO});
        ret = VOND_EXTRACT_FAILED;
    } else if (!do_member(call, in.get(), *m, WalkTarget::kDescriptor, sink, nullptr)) {
        ret = VOND_EXTRACT_FAILED;
    }
    const int err = bflush(sink);
    if (out_record ? err != 0 : own_sink.close() != 0) {
        LibError(call, kErrCantOpen, nullptr, {Subject::kOutput, err ? -err : -EIO});
        ret = VOND_EXTRACT_FAILED;
    }
    return ret;
}

}  // namespace vond
