// Recovery: every member that the recovery walk finds, written as a file
// (whole, or as far as its data goes), or the whole ones written into a new
// library.  With workers, large members are written ahead into files beside
// their place; the walk's thread settles them in file order, choosing each
// name only then, so the files, names and reports are the same for any
// number of workers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "include/vondapi.h"
#include "io/lzfile.h"
#include "library/vond_internal.h"
#include "library/vond_walk.h"
#include "library/vond_workers.h"
#include "platform/file.h"
#include "platform/output.h"

namespace vond {

namespace {

// How often a name may turn out taken before a member is given up.
constexpr int kNameAttempts = 100;

// The n-th other name for a member name (n > 0), still a member name: "~n"
// at the end of its base, which is cut to make room ("readme~1.txt",
// "longname.txt" -> "longna~1.txt").  Empty when n has too many digits.
std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    std::string tag = "~";
    tag.append(std::to_string(n));
    if (tag.size() >= 8) return {};
    std::string out = base.substr(0, std::min(base.size(), 8 - tag.size()));
    out.append(tag).append(ext);
    return out;
}

// The names tried for copies of a name, in order: the name, then its
// numbered names, never one twice.
class Names {
public:
    // The next name to try for `name`; "" once there is none.
    std::string next(const std::string& name, const char* suffix = "") {
        std::string out = numbered_name(name, tries_[key(name, suffix)]++);
        if (!out.empty()) out.append(suffix);
        return out;
    }
    // The name next() gave last is free again: the next copy gets it.
    void give_back(const std::string& name, const char* suffix = "") { --tries_[key(name, suffix)]; }

private:
    static std::string key(const std::string& name, const char* suffix) {
        return std::string(name).append(1, '\0').append(suffix);
    }

    std::unordered_map<std::string, int> tries_;
};

// How a member's data came out.
struct Made {
    int64_t had = 0;            // bytes put out
    bool whole = false;
    bool past_size = false;     // a stream that goes on past its member's size: no part of it is kept
    int64_t stream_end = 0;     // where the reading stopped
    int read_error = 0, write_error = 0;
};

// Puts the member's own data (data_len bytes from data_at) into `out`: a
// stored member's bytes, a compressed one expanded to at most its size.
// `read` counts the bytes of the library read.
Made put_data(BFILE* in, const WalkEntry& m, BFILE* out, int64_t& read) {
    Made d;
    if (bseek_ahead(in, m.data_at) != m.data_at) {
        d.read_error = berror(in) ? -berror(in) : -EIO;
        return d;
    }
    const int64_t before = bfilelength(out);
    if (m.h.cPackType == kPackStored) {
        d.whole = bcopy(in, out, m.data_len) == m.h.dwSize;
    } else {
        // No byte at all is a failed expansion, as extraction and test have
        // it.  One byte past the size tells a stream that goes on past it:
        // extraction refuses such a member whole, so none of it is kept
        // (a library of a few bytes does not fill a disk with parts).
        const int32_t limit = m.h.dwSize < INT32_MAX ? m.h.dwSize + 1 : INT32_MAX;
        const int32_t made = lz_expand_stream(in, m.data_len, out, limit);
        d.whole = made == m.h.dwSize && made > 0;
        d.past_size = !d.whole && bfilelength(out) - before >= std::max(m.h.dwSize, 1);
    }
    d.stream_end = btell(in);
    read += d.stream_end - m.data_at;
    d.had = bfilelength(out) - before;
    if (berror(in)) d.read_error = -berror(in);
    if (berror(out)) d.write_error = -berror(out);
    if (d.read_error || d.write_error) d.whole = false;
    return d;
}

// A member whose stream goes on past its size, as extraction tells it.
bool fail_past_size(const LibCall& call, const WalkEntry& m, RecoveredMember& r) {
    LibError(call, kErrDecompress, m.name.c_str(), {Subject::kMember, 0, Verdict::kBadData});
    r.state = Recovery::kFailed;
    r.error = -EFBIG;
    return true;
}

// A member's data made ahead on a worker into a file beside its place, not
// yet named: which name it takes is the walk's thread's to say.
struct MadeAhead {
    bool done = false;          // false: the worker could not; the walk's thread does the member
    Made made;
    int64_t read = 0;
    platform::Output file;
};

MadeAhead make_ahead(int lib_fd, int dir_fd, const WalkEntry& m) {
    MadeAhead a;
    platform::Fd lib(platform::reopen_read(lib_fd));
    if (!lib || platform::seek(lib.get(), m.data_at, SEEK_SET) != m.data_at) return a;
    OpenFile in(bdopen(lib.get(), kBRead));
    if (!in || platform::Output::create(dir_fd, m.name, platform::new_file_mode(), a.file) < 0)
        return a;
    OpenFile out(bdopen(a.file.fd(), kBWrite));
    if (!out) return a;
    a.made = put_data(in.get(), m, out.get(), a.read);
    if (const int rc = out.close(); rc < 0 && !a.made.write_error) a.made.write_error = rc;
    a.done = true;
    return a;
}

// Where the members go.
class Target {
public:
    virtual ~Target() = default;
    // Writes the member, filling in what became of it; `ahead`, when given,
    // holds its bytes made by a worker.  @return false when nothing further
    // can be written.
    virtual bool put(BFILE* in, const WalkEntry& m, RecoveredMember& r, std::string& as, int64_t& read,
                     MadeAhead* ahead = nullptr) = 0;
    // `unread`: the damaged library could not be read to its end.
    // @return 0, or the negative code of what failed.
    virtual int finish(bool unread) {
        (void)unread;
        return 0;
    }
};

// Files in a directory, each written beside and named, once whole, with a
// name nothing has.
// Compressed members found by a scan of `min_size` bytes and more are
// expanded by the walk's check into a file beside their place, which is
// kept for the member.
class FilesTarget final : public Target, public CheckSink {
public:
    FilesTarget(const LibCall& call, int32_t min_size) : call_(call), min_size_(min_size) {}

    // Makes the directory when missing and opens it.  @return 0 or -errno.
    int open(int dir_fd, const std::string& path) {
        if (path.empty()) {
            dir_fd_ = dir_fd;
            return 0;
        }
        if (const int rc = platform::make_directory(dir_fd, path.c_str(), 0777); rc < 0 && rc != -EEXIST) return rc;
        dir_ = platform::Fd(platform::open_directory(dir_fd, path.c_str()));
        if (!dir_) return dir_.release();
        dir_fd_ = dir_.get();
        return 0;
    }

    bool put(BFILE* in, const WalkEntry& m, RecoveredMember& r, std::string& as, int64_t& read,
             MadeAhead* ahead) override {
        if (ahead && ahead->done) return settle(m, *ahead, r, as, read);
        if (MadeAhead checked; take_checked(m, checked)) return settle(m, checked, r, as, read);
        // Written beside its place, then named whole or as a part.
        MadeAhead made;
        if (const int rc = platform::Output::create(dir_fd_, disk_form(call_, m.name), platform::new_file_mode(),
                                                    made.file);
            rc < 0)
            return fail(r, m.name, rc, true);
        OpenFile o(bdopen(made.file.fd(), kBWrite));
        if (!o) return fail(r, m.name, -ENOMEM, true);
        made.made = put_data(in, m, o.get(), made.read);
        if (const int closed = o.close(); closed < 0 && !made.made.write_error) made.made.write_error = closed;
        return settle(m, made, r, as, read);
    }

    int dir_fd() const { return dir_fd_; }

    BFILE* begin(const tagModuleHeader& h, int64_t at) override {
        if (h.dwSize < min_size_) return nullptr;
        auto c = std::make_unique<Checked>();
        c->at = at;
        c->size = h.dwSize;
        if (platform::Output::create(dir_fd_, disk_form(call_, member_name(h)), platform::new_file_mode(), c->file) < 0)
            return nullptr;
        c->out.emplace(bdopen(c->file.fd(), kBWrite));
        if (!*c->out) return nullptr;
        checking_ = std::move(c);
        return checking_->out->get();
    }

    void end(bool taken) override {
        if (checking_->out->close() == 0 && taken) checked_.push_back(std::move(checking_));
        checking_.reset();      // what was not taken goes with its output
    }

    // Whether the member's bytes are in a file its check made.
    bool has_checked(const WalkEntry& m) const {
        for (const auto& c : checked_)
            if (c->at == m.header_at) return true;
        return false;
    }

private:
    // A file a check expanded a candidate into.
    struct Checked {
        int64_t at = 0;
        int32_t size = 0;
        platform::Output file;
        std::optional<OpenFile> out;
    };

    // The file the member's check made, if any; files of candidates that
    // came before it are dropped (the walk yields what it takes in order).
    bool take_checked(const WalkEntry& m, MadeAhead& a) {
        while (!checked_.empty() && checked_.front()->at < m.header_at) checked_.pop_front();
        if (checked_.empty() || checked_.front()->at != m.header_at) return false;
        a.done = true;
        a.made.whole = true;
        a.made.had = checked_.front()->size;
        a.file = std::move(checked_.front()->file);
        checked_.pop_front();
        return true;
    }

    // A member written beside (by a worker, a check or the walk's thread):
    // named in file order, the names that are taken passed over.
    bool settle(const WalkEntry& m, MadeAhead& a, RecoveredMember& r, std::string& as, int64_t& read) {
        read += a.read;
        if (a.made.read_error) {
            LibError(call_, kErrCantOpen, call_.lib_name.c_str(), {Subject::kLibrary, a.made.read_error});
            return fail(r, m.name, a.made.read_error, false);
        }
        if (a.made.write_error) return fail(r, m.name, a.made.write_error, true);
        if (a.made.past_size) return past_size(m, r);
        const bool whole = a.made.whole;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            as = names_.next(m.name, whole ? "" : ".partial");
            if (as.empty()) return fail(r, m.name, -ENAMETOOLONG, true);
            a.file.rename_to(disk_form(call_, as));
            (void)platform::set_dos_time(a.file.fd(), {m.h.usDate, m.h.usTime});
            // A name taken keeps the file for the next one.
            const int rc = a.file.commit(platform::Replace::kNo, false);
            if (rc == -EEXIST) continue;
            if (rc < 0) {
                // Nothing has the name: the next copy gets it.
                names_.give_back(m.name, whole ? "" : ".partial");
                return fail(r, as, rc, true);
            }
            r.state = whole ? Recovery::kWhole : Recovery::kPartial;
            r.had = a.made.had;
            r.written_as = as.c_str();
            return true;
        }
        return fail(r, m.name, -EEXIST, true);
    }

    bool fail(RecoveredMember& r, const std::string& name, int rc, bool going) {
        if (going) LibError(call_, kErrCantOpen, name.c_str(), {Subject::kOutput, rc, Verdict::kGood, nullptr, nullptr, nullptr, true});
        r.state = Recovery::kFailed;
        r.error = rc;
        return going;
    }

    bool past_size(const WalkEntry& m, RecoveredMember& r) const { return fail_past_size(call_, m, r); }

    const LibCall& call_;
    int32_t min_size_;
    platform::Fd dir_;
    int dir_fd_ = platform::kCurrentDir;
    Names names_;
    std::unique_ptr<Checked> checking_;
    std::deque<std::unique_ptr<Checked>> checked_;  // taken, not yet yielded: at most a few
};

// A new library of the members that come whole.
class LibraryTarget final : public Target {
public:
    explicit LibraryTarget(const LibCall& call) : call_(call) {}

    // @return 0 or -errno (-EEXIST when anything has the name).
    int open(const std::string& path, const uint8_t header[kLibHeaderSize]) {
        path_ = path;
        // Never over anything: the damaged library may be what has the name.
        if (const int rc = platform::Output::open_decided(platform::kCurrentDir, path,
                                                          platform::decide_output(platform::kCurrentDir, path.c_str(), {}),
                                                          platform::new_file_mode(), made_);
            rc < 0)
            return rc;
        out_.emplace(bdopen(made_.fd(), kBWrite));
        null_fd_ = platform::Fd(platform::open_null_sink());
        if (!null_fd_) return null_fd_.release();
        null_.emplace(bdopen(null_fd_.get(), kBWrite));
        if (!*out_ || !*null_) return -ENOMEM;
        bwrite(out_->get(), header, kLibHeaderSize);
        return 0;
    }

    bool put(BFILE* in, const WalkEntry& m, RecoveredMember& r, std::string& as, int64_t& read,
             MadeAhead*) override {
        tagModuleHeader h = m.h;
        if (h.cPackType == kPackStored) {
            r.had = m.data_len;
            if (m.data_len != h.dwSize) {
                r.state = Recovery::kPartial;
                return true;
            }
        } else {
            const Made d = put_data(in, m, null_->get(), read);
            // The check's expansion goes nowhere; should even that fail, the
            // member is not known whole, and nothing further can be.
            if (d.read_error || d.write_error) {
                if (d.read_error) LibError(call_, kErrCantOpen, call_.lib_name.c_str(), {Subject::kLibrary, d.read_error});
                else LibError(call_, kErrCantOpen, nullptr, {Subject::kOutput, d.write_error});
                r.state = Recovery::kFailed;
                r.error = d.read_error ? d.read_error : d.write_error;
                failed_ = r.error;
                return false;
            }
            if (d.past_size) return fail_past_size(call_, m, r);
            r.had = d.had;
            if (!d.whole) {
                r.state = Recovery::kPartial;
                return true;
            }
            // Up to the end of its stream: whatever followed it is no part of it.
            h.dwPackedSize = static_cast<int32_t>(d.stream_end - m.data_at);
        }
        do as = names_.next(m.name);
        while (!as.empty() && !used_.insert(as).second);
        if (as.empty()) {
            r.state = Recovery::kFailed;
            r.error = -ENAMETOOLONG;
            LibError(call_, kErrCantOpen, m.name.c_str(), {Subject::kOutput, r.error, Verdict::kGood, nullptr, nullptr, nullptr, true});
            return true;
        }
        if (as != m.name) {
            std::memset(h.szFileName, 0, kMemberNameSize);
            std::memcpy(h.szFileName, as.data(), as.size());
        }
        put_header(out_->get(), h);
        const bool copied = bseek_ahead(in, m.data_at) == m.data_at &&
                            bcopy(in, out_->get(), h.dwPackedSize) == h.dwPackedSize;
        read += btell(in) - m.data_at;
        if (!copied) {
            const int err = berror(in) ? -berror(in) : -EIO;
            LibError(call_, kErrCantOpen, call_.lib_name.c_str(), {Subject::kLibrary, err});
            r.state = Recovery::kFailed;
            r.error = err;
            failed_ = err;
            return false;
        }
        if (berror(out_->get())) {
            failed_ = -berror(out_->get());
            LibError(call_, kErrCantOpen, path_.c_str(), {Subject::kOutput, failed_});
            r.state = Recovery::kFailed;
            r.error = failed_;
            return false;
        }
        r.state = Recovery::kWhole;
        r.written_as = as.c_str();
        return true;
    }

    // A recovery that could not read or write all it found is a command
    // that failed: it leaves no library.  A member that is damaged is no
    // such failure: the library holds the others.
    int finish(bool unread) override {
        if (failed_ || unread) {
            made_.discard();
            return failed_ ? failed_ : -EIO;
        }
        int rc = out_->close();
        if (rc == 0) rc = made_.commit(platform::Replace::kNo, true);
        if (rc < 0 && !made_.placed()) {
            made_.discard();
            LibError(call_, kErrCantOpen, path_.c_str(), {Subject::kOutput, rc});
            return rc;
        }
        return 0;
    }

private:
    const LibCall& call_;
    std::string path_;
    platform::Output made_;
    std::optional<OpenFile> out_;
    platform::Fd null_fd_;
    std::optional<OpenFile> null_;      // where compressed members are expanded to be checked
    Names names_;
    std::unordered_set<std::string> used_;
    int failed_ = 0;
};

// Opens the damaged library; `opened` is 0, or kNotALibrary when its header
// is no library's (it is read all the same).
// @return a record over it from its header on; null when that fails
//         (told, and `failed` set to the result that ends the recovery).
BFILE* open_damaged(LibCall& call, const char* lib, LibraryFile& file, int& opened, int16_t& failed) {
    opened = lib ? open_library(lib, file) : -EFAULT;
    if (opened < 0) {
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, opened});
        failed = VOND_EXTRACT_CANT_OPEN;
        return nullptr;
    }
    BFILE* in = bdopen(file.fd.get(), kBRead);
    if (!in) {
        LibError(call, kErrNoMemory);
        failed = VOND_EXTRACT_FAILED;
    }
    return in;
}

// The target recovered into: a new library (with the damaged one's header
// when it had one), or files in a folder (then `files` points at it: its
// members are made by workers too).
// @return 0, or the negative code of what failed, told through the hook.
int open_target(LibCall& call, const RecoverOptions& options, const LibraryFile& file, int opened,
                std::unique_ptr<Target>& target, FilesTarget*& files) {
    int rc;
    const std::string& name = options.library.empty() ? options.directory : options.library;
    if (!options.library.empty()) {
        uint8_t header[kLibHeaderSize];
        if (opened == 0) std::memcpy(header, file.header, sizeof header);
        else encode_lib_header(new_lib_header(), header);
        auto t = std::make_unique<LibraryTarget>(call);
        rc = t->open(options.library, header);
        target = std::move(t);
    } else {
        auto t = std::make_unique<FilesTarget>(call, options.worker_min_size);
        rc = t->open(options.dir_fd, options.directory);
        files = t.get();
        target = std::move(t);
    }
    if (rc < 0) LibError(call, kErrCantOpen, name.empty() ? nullptr : name.c_str(), {Subject::kOutput, rc});
    return rc;
}

// The report of a member as the walk found it, before it is put anywhere.
RecoveredMember describe(const WalkEntry& m) {
    RecoveredMember r{};
    r.name = m.name.c_str();
    r.method = m.h.cPackType;
    r.size = m.h.dwSize;
    r.date = m.h.usDate;
    r.time = m.h.usTime;
    r.offset = m.header_at;
    r.end = m.data_at + m.data_len;
    r.found_by_scan = m.scanned;
    return r;
}

// Counts and tells the bytes [from, to) that held nothing recoverable.
void lost(int64_t from, int64_t to, const RecoverOptions& options, RecoverResult& res) {
    if (to <= from) return;
    ++res.lost_ranges;
    res.lost_bytes += to - from;
    if (options.lost) options.lost({from, to});
}

// Counts a settled member in the result.
void tally(const RecoveredMember& r, RecoverResult& res) {
    if (r.state == Recovery::kWhole) ++res.whole;
    else if (r.state == Recovery::kPartial) ++res.partial;
    else ++res.failed;
    if (r.state == Recovery::kFailed) res.result = VOND_EXTRACT_FAILED;
}

}  // namespace

RecoverResult lib_recover(const char* lib, const RecoverOptions& options) {
    LibOptions hook;
    hook.on_error = options.on_error;
    hook.utf8_names = options.utf8_names;
    LibCall call(hook);
    call.lib_name = lib ? lib : "";
    RecoverResult res;
    LibraryFile file;
    int opened = 0;
    OpenFile in(open_damaged(call, lib, file, opened, res.result));
    if (!in) return res;

    std::unique_ptr<Target> target;
    FilesTarget* files = nullptr;       // the target, when it is files: workers write them
    if (open_target(call, options, file, opened, target, files) < 0) {
        res.result = VOND_EXTRACT_CANT_OPEN;
        return res;
    }

    MemberWalk walk(in.get(), file.info.size, WalkMode::kRecover);
    if (files) walk.set_check_sink(files);
    int64_t read = 0;
    bool going = true;
    // Settles a member: what was lost before it, then the member itself.
    auto settle = [&](const WalkEntry& m, MadeAhead* ahead) {
        lost(m.lost_from, m.lost_to, options, res);
        std::string as;
        RecoveredMember r = describe(m);
        going = target->put(in.get(), m, r, as, read, ahead) && going;
        tally(r, res);
        if (options.report) options.report(r);
    };
    // Members made ahead, in file order, not yet settled.
    const bool with_workers = options.workers > 1 && files;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<Ahead<WalkEntry, MadeAhead>> window;
    if (with_workers) {
        pool = std::make_unique<WorkerPool>(options.workers);
        // Two jobs a worker, each a file open beside its name: no more than
        // the process can spare.
        window = std::make_unique<Ahead<WalkEntry, MadeAhead>>(
            *pool, std::min(2 * static_cast<std::size_t>(options.workers), platform::descriptors_ahead()), kAheadBytes);
    }
    auto settle_first = [&] {
        auto [m, a] = window->take();
        if (!a) a.emplace();            // not made: the walk makes it
        settle(m, &*a);
    };
    while (going) {
        const WalkEntry* m = walk.next();
        if (!m) break;
        if (!with_workers || m->data_len < options.worker_min_size || files->has_checked(*m)) {
            while (window && !window->empty()) settle_first();
            settle(*m, nullptr);
            continue;
        }
        // The files are on disk: the window counts jobs, not bytes.
        while (!window->empty() && !window->room(0)) settle_first();
        window->push(*m, [fd = file.fd.get(), dir = files->dir_fd(), e = *m] { return make_ahead(fd, dir, e); }, 0);
    }
    while (window && !window->empty()) settle_first();
    window.reset();
    pool.reset();
    if (walk.read_error()) {
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, walk.read_error()});
        res.result = VOND_EXTRACT_FAILED;
    } else if (going) {
        lost(walk.lost_tail_from(), file.info.size, options, res);
    }
    if (target->finish(walk.read_error() != 0) < 0) res.result = VOND_EXTRACT_FAILED;
    res.library_header = walk.library_header();
    res.checks_ran_out = walk.checks_ran_out();
    res.bytes_read = walk.work() + read;
    return res;
}

}  // namespace vond
