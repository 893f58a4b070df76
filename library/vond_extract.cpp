// The extraction walk: the selected members written as files (each beside
// its name, then renamed over it), to one descriptor, or to nowhere (a
// test); and the table of contents' walk over the headers.
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/fsat.h"

namespace vond {

namespace {

void report(const LibCall& call, const tagModuleHeader& h, Outcome outcome) {
    if (!call.options.report) return;
    const std::string name = member_name(h);
    call.options.report({name.c_str(), nullptr, h.dwSize, h.dwPackedSize, h.cPackType, outcome});
}

// Opens the library read-only and checks its header.  @return the
// descriptor; -1 (can't be opened) or -2 (not a library), nothing left open.
int open_library(const char* pszLibName, tagLibHeader& lhTemp) {
    const int fd = LibOpen(pszLibName, 1);
    if (fd < 0) return -1;
    uint8_t raw[kLibHeaderSize];
    if (LibRead(fd, raw, sizeof raw) != kLibHeaderSize) {
        LibClose(fd);
        return -2;
    }
    lhTemp = decode_lib_header(raw);
    if (!lib_signature_ok(lhTemp)) {
        LibClose(fd);
        return -2;
    }
    return fd;
}

enum class DataResult { kOk, kBadData, kWriteFailed };

// Writes the member's data to `out`: a stored member's bytes, or a
// compressed member expanded to exactly its size (never more: a small
// library cannot fill a disk).  `in` stands at the member's data.
DataResult put_member_data(BFILE* in, const tagModuleHeader& h, BFILE* out) {
    int64_t made;
    if (h.cPackType == kPackStored) {
        if (h.dwPackedSize != h.dwSize) return DataResult::kBadData;
        made = LibCopy(in, out, h.dwSize);
    } else {
        made = lz_expand_stream(in, h.dwPackedSize, out, h.dwSize);
        if (made <= 0) made = -1;                   // no bytes at all is a failed expansion too
    }
    if (berror(out)) return DataResult::kWriteFailed;
    return made == h.dwSize ? DataResult::kOk : DataResult::kBadData;
}

void fail_member(LibCall& call, const tagModuleHeader& h, int err) {
    const std::string name = member_name(h);
    LibError(call, err, name.c_str());
    report(call, h, Outcome::kFailed);
}

// The error of a member whose data did not all arrive: bad or cut data, or
// a write that failed.
void fail_data(LibCall& call, const tagModuleHeader& h, DataResult result) {
    fail_member(call, h, result == DataResult::kBadData ? kErrDecompress : kErrCantOpen);
}

// The member's data into the open descriptor fd (left open).
DataResult write_data_to(BFILE* in, const tagModuleHeader& h, int fd) {
    OpenFile out(bdopen(fd, kBWrite));
    DataResult result = out ? put_member_data(in, h, out.get()) : DataResult::kWriteFailed;
    if (out && out.close() != 0 && result == DataResult::kOk) result = DataResult::kWriteFailed;
    return result;
}

enum class WriteHow { kSettled, kFresh, kBeside, kInPlace };

// The checks before a member is written into the call's directory.
// @return kFresh: nothing stands at its name; kBeside: write it beside its
//         name and rename it over; kInPlace:
//         write into what stands there (a FIFO or a device); kSettled: the
//         member is done with, `ok` telling whether it counts as done.
WriteHow may_write(LibCall& call, const tagModuleHeader& h, bool& ok) {
    const std::string name = member_name(h);
    ok = false;
    // Only a plain name is written, and only into the target directory.
    if (!is_member_name(name.c_str())) {
        fail_member(call, h, kErrSkipped);
        return WriteHow::kSettled;
    }
    const platform::EntryKind kind = platform::entry_kind_at(call.options.dir_fd, name.c_str());
    if (call.options.overwrite == Overwrite::kSkip && kind != platform::EntryKind::kMissing) {
        report(call, h, Outcome::kExists);
        ok = true;
        return WriteHow::kSettled;
    }
    if (kind == platform::EntryKind::kDirectory) {
        fail_member(call, h, kErrCantOpen);
        return WriteHow::kSettled;
    }
    if (call.options.dry_run) {
        report(call, h, Outcome::kExtracted);
        ok = true;
        return WriteHow::kSettled;
    }
    // A FIFO or a device is never replaced: it takes the bytes as they come.
    if (kind == platform::EntryKind::kMissing) return WriteHow::kFresh;
    return kind == platform::EntryKind::kOther ? WriteHow::kInPlace : WriteHow::kBeside;
}

// Writes the member under its name where nothing stood: the file is created
// exclusively, so it is the call's own, and removed again when the member
// fails, so no incomplete file stays.  A small member then costs no
// temporary file and no rename.  @return false with `taken` set when the
// name was taken meanwhile (the caller writes beside it instead); else
// whether the member counts as done.
bool write_fresh(LibCall& call, BFILE* in, const tagModuleHeader& h, bool& taken) {
    const std::string name = member_name(h);
    const int dir_fd = call.options.dir_fd;
    const int fd = platform::create_excl_at(dir_fd, name.c_str());
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        if (!taken) fail_member(call, h, kErrCantOpen);
        return false;
    }
    DataResult result = write_data_to(in, h, fd);
    if (result == DataResult::kOk) platform::file_set_dos_time(fd, {h.usDate, h.usTime});
    if (platform::file_close(fd) != 0 && result == DataResult::kOk) result = DataResult::kWriteFailed;
    if (result != DataResult::kOk) {
        platform::remove_at(dir_fd, name.c_str());
        fail_data(call, h, result);
        return false;
    }
    report(call, h, Outcome::kExtracted);
    return true;
}

// Writes the member into the FIFO or device at its name, undated.  A FIFO
// with no reader is refused, never waited for.
bool write_in_place(LibCall& call, BFILE* in, const tagModuleHeader& h) {
    const std::string name = member_name(h);
    const int fd = platform::open_existing_write_at(call.options.dir_fd, name.c_str());
    if (fd < 0) {
        fail_member(call, h, kErrCantOpen);
        return false;
    }
    DataResult result = write_data_to(in, h, fd);
    platform::file_close(fd);
    if (result != DataResult::kOk) {
        fail_data(call, h, result);
        return false;
    }
    report(call, h, Outcome::kExtracted);
    return true;
}

// Writes the member's data into a new temporary file beside its name.
// @return the data's result; setup_err is set when no file could be made.
DataResult write_temp(BFILE* in, const tagModuleHeader& h, int dir_fd, platform::TempFile& temp, int& setup_err) {
    setup_err = 0;
    if (!temp.create(dir_fd)) {
        setup_err = kErrCantOpen;
        return DataResult::kWriteFailed;
    }
    OpenFile out(bdopen(temp.fd(), kBWrite));
    if (!out) {
        setup_err = kErrNoMemory;
        return DataResult::kWriteFailed;
    }
    DataResult result = put_member_data(in, h, out.get());
    if (out.close() != 0 && result == DataResult::kOk) result = DataResult::kWriteFailed;
    return result;
}

// Dates the written file and gives it the member's name.  @return false
// when the member counts as failed (its error reported).
bool settle_file(LibCall& call, const tagModuleHeader& h, DataResult result, platform::TempFile& temp,
                 int setup_err) {
    if (setup_err) {
        fail_member(call, h, setup_err);
        return false;
    }
    if (result != DataResult::kOk) {
        fail_data(call, h, result);
        return false;
    }
    platform::file_set_dos_time(temp.fd(), {h.usDate, h.usTime});
    // Complete before it takes the name; a crash of the whole system may
    // still lose it, as it may any file just written: no sync per member.
    const std::string name = member_name(h);
    if (!temp.commit(name.c_str(), false)) {
        fail_member(call, h, kErrCantOpen);
        return false;
    }
    report(call, h, Outcome::kExtracted);
    return true;
}

// One member into the call's directory under its own name.
bool extract_file(LibCall& call, BFILE* in, const tagModuleHeader& h) {
    bool ok;
    const WriteHow how = may_write(call, h, ok);
    if (how == WriteHow::kSettled) return ok;
    if (how == WriteHow::kInPlace) return write_in_place(call, in, h);
    if (how == WriteHow::kFresh) {
        bool taken;
        const bool done = write_fresh(call, in, h, taken);
        if (!taken) return done;
    }
    platform::TempFile temp;
    int setup_err;
    const DataResult result = write_temp(in, h, call.options.dir_fd, temp, setup_err);
    return settle_file(call, h, result, temp, setup_err);
}

bool settle_stream(LibCall& call, const tagModuleHeader& h, DataResult result, Outcome done) {
    if (result != DataResult::kOk) {
        fail_data(call, h, result);
        return false;
    }
    report(call, h, done);
    return true;
}

// One member to the shared output (a descriptor, or nowhere).
bool extract_stream(LibCall& call, BFILE* in, const tagModuleHeader& h, BFILE* out, Outcome done) {
    return settle_stream(call, h, put_member_data(in, h, out), done);
}

// A member's data handled ahead on a worker: written into a temporary file
// beside its name (files), into a file in memory (a descriptor), or to
// nowhere (a test).  What others see (names, reports, the descriptor's
// bytes) is left to the walk, in library order.
struct MemberDone {
    bool done = false;          // false: the worker could not; the walk does the member itself
    DataResult result = DataResult::kOk;
    int setup_err = 0;
    std::unique_ptr<platform::TempFile> temp;
    int mem_fd = -1;

    MemberDone() = default;
    MemberDone(MemberDone&& o) noexcept
        : done(o.done), result(o.result), setup_err(o.setup_err), temp(std::move(o.temp)),
          mem_fd(std::exchange(o.mem_fd, -1)) {}
    MemberDone& operator=(MemberDone&&) = delete;
    ~MemberDone() {
        if (mem_fd >= 0) platform::file_close(mem_fd);
    }
};

MemberDone work_member(int lib_fd, tagModuleHeader h, int64_t data_at, WalkTarget target, int dir_fd) {
    MemberDone d;
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) platform::file_close(fd);
        }
    } lib{platform::reopen_read(lib_fd)}, sink{-1};
    if (lib.fd < 0 || platform::file_seek(lib.fd, data_at, 0) != data_at) return d;
    OpenFile in(bdopen(lib.fd, kBRead));
    if (!in) return d;
    if (target == WalkTarget::kFiles) {
        d.temp = std::make_unique<platform::TempFile>();
        d.result = write_temp(in.get(), h, dir_fd, *d.temp, d.setup_err);
        d.done = true;
        return d;
    }
    sink.fd = target == WalkTarget::kNowhere ? platform::open_null_sink() : platform::memory_file();
    if (sink.fd < 0) return d;
    OpenFile out(bdopen(sink.fd, kBWrite));
    if (!out) return d;
    d.result = put_member_data(in.get(), h, out.get());
    // A memory file that could not take the bytes is no answer.
    if (out.close() != 0) return d;
    if (target == WalkTarget::kDescriptor) d.mem_fd = std::exchange(sink.fd, -1);
    d.done = true;
    return d;
}

// The selected members of a walk with workers, in library order.
class ExtractAhead {
public:
    ExtractAhead(LibCall& call, int workers, int lib_fd, WalkTarget target, BFILE* in, BFILE* sink)
        : call_(call), pool_(workers), ahead_(pool_, 2 * static_cast<std::size_t>(workers), kAheadBytes),
          lib_fd_(lib_fd), target_(target), in_(in), sink_(sink) {}

    // Hands the member on; may settle earlier ones to make room.  @return
    // false when the walk must stop (the descriptor refused bytes).
    bool add(const tagModuleHeader& h, int64_t data_at, int16_t& ret) {
        // In memory only as much as the window holds; files are on disk.
        const int64_t weight = target_ == WalkTarget::kDescriptor ? h.dwSize : 0;
        const bool job = weight <= kAheadBytes && h.dwPackedSize >= call_.options.worker_min_size &&
                         (target_ != WalkTarget::kFiles || is_member_name(member_name(h).c_str()));
        while (!pending_.empty() && !ahead_.room(job ? weight : 0))
            if (!settle_one(ret)) return false;
        if (job) {
            ahead_.push([fd = lib_fd_, h, data_at, t = target_, dir = call_.options.dir_fd] {
                return work_member(fd, h, data_at, t, dir);
            }, weight);
        }
        pending_.push_back({h, data_at, job});
        // A member done by the walk itself is done now, after those before
        // it: the walk stands at its data, so nothing is read twice, and a
        // run of small members never piles up behind the window.
        if (!job)
            while (!pending_.empty())
                if (!settle_one(ret)) return false;
        return true;
    }

    // Settles every member handed on.  @return false as add does.
    bool drain(int16_t& ret) {
        while (!pending_.empty())
            if (!settle_one(ret)) return false;
        return true;
    }

private:
    bool settle_one(int16_t& ret) {
        const Pending p = pending_.front();
        pending_.pop_front();
        MemberDone d = p.has_job ? ahead_.take() : MemberDone{};
        const bool ok = !d.done                           ? here_and_now(p, &extract_member)
                        : target_ == WalkTarget::kFiles ? settle_file_done(p, d)
                                                          : settle_stream_done(p, d);
        if (!ok) ret = -3;
        return !(target_ == WalkTarget::kDescriptor && berror(sink_));
    }

    struct Pending {
        tagModuleHeader h;
        int64_t data_at;
        bool has_job;
    };

    // The member done here and now, as with one worker, the walk's place kept.
    template <class Work>
    bool here_and_now(const Pending& p, Work work) {
        const int64_t resume = in_->offset + in_->bufr_ptr;
        bseek_ahead(in_, p.data_at);
        const bool ok = work(*this, p.h);
        bseek_ahead(in_, resume);
        return ok;
    }
    static bool extract_member(ExtractAhead& self, const tagModuleHeader& h) {
        return self.target_ == WalkTarget::kFiles ? extract_file(self.call_, self.in_, h)
                                                  : extract_stream(self.call_, self.in_, h, self.sink_, self.done());
    }
    static bool in_place(ExtractAhead& self, const tagModuleHeader& h) {
        return write_in_place(self.call_, self.in_, h);
    }
    Outcome done() const { return target_ == WalkTarget::kNowhere ? Outcome::kTested : Outcome::kExtracted; }

    bool settle_file_done(const Pending& p, MemberDone& d) {
        bool ok;
        switch (may_write(call_, p.h, ok)) {
            case WriteHow::kSettled: return ok;
            case WriteHow::kInPlace: return here_and_now(p, &in_place);
            case WriteHow::kFresh:      // the worker's file is complete: it takes the name
            case WriteHow::kBeside: break;
        }
        return settle_file(call_, p.h, d.result, *d.temp, d.setup_err);
    }

    bool settle_stream_done(const Pending& p, MemberDone& d) {
        DataResult result = d.result;
        if (d.mem_fd >= 0) {
            OpenFile made(platform::file_seek(d.mem_fd, 0, 0) == 0 ? bdopen(d.mem_fd, kBRead) : nullptr);
            if (made) LibCopy(made.get(), sink_, INT64_MAX);
            if (!made) result = DataResult::kWriteFailed;
        }
        if (berror(sink_)) result = DataResult::kWriteFailed;
        return settle_stream(call_, p.h, result, done());
    }
    LibCall& call_;
    WorkerPool pool_;
    Ahead<MemberDone> ahead_;
    int lib_fd_;
    WalkTarget target_;
    BFILE* in_;
    BFILE* sink_;
    std::deque<Pending> pending_;
};

}  // namespace

int16_t LibExtract(LibCall& call, const char* pszLibName, WalkTarget target, int out_fd) {
    int16_t ret = 0;
    const int fd = pszLibName ? open_library(pszLibName, call.lhTemp) : -1;
    if (fd == -1) {
        LibError(call, kErrCantOpen, pszLibName);
        return -1;
    }
    if (fd == -2) {
        LibError(call, kErrInvalidLib);
        return -2;
    }
    int sink_fd = -1;
    if (target == WalkTarget::kDescriptor) sink_fd = out_fd;
    if (target == WalkTarget::kNowhere || (target == WalkTarget::kDescriptor && call.options.dry_run))
        sink_fd = platform::open_null_sink();
    {
        OpenFile in(bdopen(fd, kBRead));
        OpenFile sink(target != WalkTarget::kFiles && sink_fd >= 0 ? bdopen(sink_fd, kBWrite) : nullptr);
        const bool ready = in && (target == WalkTarget::kFiles || sink);
        if (!ready) {
            LibError(call, kErrNoMemory);
            ret = -3;
        }
        std::unique_ptr<ExtractAhead> ahead;
        if (ready && call.options.workers > 1 && !call.options.dry_run)
            ahead = std::make_unique<ExtractAhead>(call, call.options.workers, fd, target, in.get(), sink.get());
        const Outcome done = target == WalkTarget::kNowhere ? Outcome::kTested : Outcome::kExtracted;
        int64_t pos = kLibHeaderSize;
        uint8_t raw[kModuleHeaderSize];
        // A header cut short ends the walk, as does a negative size: no later
        // header can be found.
        bool going = true;
        while (going && ready && bread_n(in.get(), raw, sizeof raw) == sizeof raw) {
            call.htHeader = decode_module_header(raw);
            const tagModuleHeader h = call.htHeader;
            pos += kModuleHeaderSize;
            const bool selected = CmdLineFile(call, h.szFileName) != nullptr;
            if (h.dwPackedSize < 0) {
                if (selected && (!ahead || ahead->drain(ret))) {
                    LibError(call, kErrDecompress, member_name(h).c_str());
                    report(call, h, Outcome::kFailed);
                    ret = -3;
                }
                break;
            }
            if (selected && ahead) {
                going = ahead->add(h, pos, ret);
            } else if (selected) {
                const bool ok = target == WalkTarget::kFiles ? extract_file(call, in.get(), h)
                                                             : extract_stream(call, in.get(), h, sink.get(), done);
                if (!ok) ret = -3;
                // A descriptor that refuses bytes takes no further member.
                going = !(target == WalkTarget::kDescriptor && berror(sink.get()));
            }
            pos += h.dwPackedSize;
            if (going && bseek_ahead(in.get(), pos) != pos) break;
        }
        if (ahead && going) ahead->drain(ret);
        ahead.reset();
        if (sink && sink.close() != 0) ret = -3;
    }
    if (sink_fd >= 0 && sink_fd != out_fd) platform::file_close(sink_fd);
    LibClose(fd);
    return ret;
}

int32_t LibReadHeaders(const char* pszLibName, std::vector<tagModuleHeader>& headers) {
    headers.clear();
    tagLibHeader lhTemp;
    const int fd = pszLibName ? open_library(pszLibName, lhTemp) : -1;
    if (fd == -1) return -4;
    if (fd == -2) return -6;
    int32_t result = 0;
    uint8_t raw[kModuleHeaderSize];
    try {
        while (LibRead(fd, raw, sizeof raw) == kModuleHeaderSize) {
            const tagModuleHeader h = decode_module_header(raw);
            if (h.dwPackedSize < 0) break;
            headers.push_back(h);
            LibSkip(fd, h.dwPackedSize);
        }
        result = static_cast<int32_t>(headers.size());
    } catch (const std::bad_alloc&) {
        headers.clear();
        result = -9;
    }
    LibClose(fd);
    return result;
}

}  // namespace vond
