// The output owner over the file calls: an unnamed file where the file
// system has them, exclusive creation otherwise, the backend's link and
// rename to put a file in place.
#include "platform/output.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/backend.h"
#include "platform/path.h"

namespace vond::platform {

namespace {

std::atomic<bool> g_unnamed_allowed{true};

// Uniqueness comes from the exclusive create or link, not from the name, so
// a clock value stands in should the random source fail.
std::string temp_name() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t bits = 0;
    if (!backend::random_bits(bits)) {
        static std::atomic<uint64_t> serial{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        bits = (static_cast<uint64_t>(now) + serial.fetch_add(1)) * 0x9E3779B97F4A7C15u;
    }
    std::string name = "vond.";
    for (int i = 0; i < 8; ++i, bits /= sizeof kChars - 1) name += kChars[bits % (sizeof kChars - 1)];
    return name;
}

constexpr int kNameAttempts = 100;

// Removes `name` only while it still leads to the file open as fd.
void remove_if_ours(int dir_fd, const std::string& name, int fd) {
    FileInfo mine, there;
    if (file_info(fd, mine) == 0 && file_info_at(dir_fd, name.c_str(), false, there) == 0 && mine.same_file(there))
        remove_at(dir_fd, name.c_str());
}

}  // namespace

OutputDecision decide_output(int dir_fd, const char* path, const OutputPolicy& policy) {
    OutputDecision d;
    if (const int rc = file_info_at(dir_fd, path, false, d.at); rc < 0) return {OutputDecision::kRefuse, rc, {}, false};
    if (d.at.kind == FileKind::kMissing) return d;
    // Nothing there may be written: whatever has the name keeps it.
    if (!policy.replace && !policy.in_place) return {OutputDecision::kTaken, 0, d.at, false};
    // Followed, a link is what it leads to, unless that is a file or
    // nothing: then the link is a name like a file's.
    FileInfo through = d.at;
    if (d.at.kind == FileKind::kSymlink && policy.follow_links &&
        (file_info_at(dir_fd, path, true, through) < 0 || through.kind == FileKind::kRegular ||
         through.kind == FileKind::kMissing))
        through = d.at;
    switch (through.kind) {
        case FileKind::kDirectory: return {OutputDecision::kRefuse, -EISDIR, d.at, false};
        case FileKind::kOther: return {OutputDecision::kRefuse, kErrNotRegular, d.at, false};
        case FileKind::kSpecial:
            if (!policy.in_place) return {OutputDecision::kTaken, 0, through, false};
            return {OutputDecision::kInPlace, 0, through, d.at.kind == FileKind::kSymlink};
        default:
            // A file, or a link: replaced, never written through.
            return {policy.replace ? OutputDecision::kBeside : OutputDecision::kTaken, 0, d.at, false};
    }
}

Output& Output::operator=(Output&& o) noexcept {
    if (this != &o) {
        discard();
        own_dir_ = std::move(o.own_dir_);
        dir_fd_ = o.dir_fd_;
        fd_ = std::move(o.fd_);
        name_ = std::move(o.name_);
        temp_ = std::move(o.temp_);
        place_ = o.place_;
        mode_ = o.mode_;
        chown_ = o.chown_;
        uid_ = o.uid_;
        gid_ = o.gid_;
        placed_ = o.placed_;
        guard_ = std::move(o.guard_);
    }
    return *this;
}

void Output::allow_unnamed(bool allowed) { g_unnamed_allowed.store(allowed); }

int Output::create(int dir_fd, std::string_view name, uint32_t mode, Output& out) {
    out.discard();
    out = Output();
    out.dir_fd_ = dir_fd;
    out.name_ = name;
    return out.make(mode);
}

int Output::create_at_path(const std::string& path, uint32_t mode, Output& out) {
    PathParts parts = split_path(path);
    if (parts.base.empty()) return -EISDIR;
    Fd dir(open_directory(kCurrentDir, parts.dir.c_str()));
    if (!dir) return dir.get();
    const int rc = create(dir.get(), parts.base, mode, out);
    if (rc == 0) out.own_dir_ = std::move(dir);
    return rc;
}

int Output::open_decided(int dir_fd, const std::string& path, const OutputDecision& decided, uint32_t mode,
                         Output& out) {
    PathParts parts = split_path(path);
    if (parts.base.empty()) return -EISDIR;
    const bool here = parts.dir == "." && path.find_first_of("/\\") == std::string::npos;
    Fd dir(here ? -1 : open_directory(dir_fd, parts.dir.c_str()));
    if (!here && !dir) return dir.get();
    const int in = here ? dir_fd : dir.get();
    int rc;
    switch (decided.what) {
        case OutputDecision::kFresh:
        case OutputDecision::kBeside: rc = create(in, parts.base, mode, out); break;
        case OutputDecision::kInPlace: rc = open_in_place(in, parts.base, decided.at, decided.through_link, out); break;
        case OutputDecision::kTaken: return -EEXIST;
        default: return decided.error < 0 ? decided.error : -EINVAL;
    }
    if (rc == 0 && !here) out.own_dir_ = std::move(dir);
    return rc;
}

int Output::open_in_place(int dir_fd, std::string_view name, const FileInfo& decided, bool through_link,
                          Output& out) {
    out.discard();
    out = Output();
    out.dir_fd_ = dir_fd;
    out.name_ = name;
    out.place_ = Place::kInPlace;
    out.fd_ = Fd(platform::open_in_place(dir_fd, out.name_.c_str(), decided, through_link));
    return out.fd_ ? 0 : out.fd_.release();
}

int Output::open_in_place_at_path(const std::string& path, const FileInfo& decided, bool through_link,
                                  Output& out) {
    PathParts parts = split_path(path);
    Fd dir(open_directory(kCurrentDir, parts.dir.c_str()));
    if (!dir) return dir.get();
    const int rc = open_in_place(dir.get(), parts.base, decided, through_link, out);
    if (rc == 0) out.own_dir_ = std::move(dir);
    return rc;
}

int Output::make(uint32_t mode) {
    place_ = Place::kBeside;
    mode_ = mode;
    if (g_unnamed_allowed.load()) {
        // No name reaches an unnamed file: it may have its mode from the
        // start where the umask leaves that mode whole, and is spared the
        // change at commit.
        mode_given_ = (mode & ~new_file_mode()) == 0;
        fd_ = Fd(backend::create_unnamed(dir_fd_, mode_given_ ? mode : 0600));
        if (fd_) return 0;
        fd_.release();      // no unnamed files here: named ones instead
    }
    // A named one is private while it is written: its mode comes at commit.
    mode_given_ = false;
    int rc = -EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && rc == -EEXIST; ++attempt) {
        std::string temp = temp_name();
        SignalHold hold;
        rc = create_exclusive(dir_fd_, temp.c_str(), 0600);
        if (rc >= 0) {
            fd_ = Fd(rc);
            temp_ = std::move(temp);
            guard_.add(dir_fd_, temp_.c_str(), fd_.get());
            return 0;
        }
    }
    return rc;
}

void Output::keep_owner(uint32_t uid, uint32_t gid) {
    chown_ = true;
    uid_ = uid;
    gid_ = gid;
}

bool Output::rename_to(std::string_view name) {
    if (!fd_ || place_ != Place::kBeside || placed_) return false;
    name_ = name;
    return true;
}

// An unnamed file gets a name of its own before it can be renamed.
int Output::name_beside() {
    if (!temp_.empty()) return 0;
    int rc = -EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && rc == -EEXIST; ++attempt) {
        std::string temp = temp_name();
        SignalHold hold;
        rc = backend::link_unnamed(fd_.get(), dir_fd_, temp.c_str());
        if (rc == 0) {
            temp_ = std::move(temp);
            guard_.add(dir_fd_, temp_.c_str(), fd_.get());
        }
    }
    return rc;
}

int Output::finish_beside(Replace replace, bool durable) {
    if (durable)
        if (const int rc = sync_file(fd_.get()); rc < 0) return rc;
    // The owner first: a change of owner may clear set-id bits of the mode.
    if (chown_) (void)set_owner(fd_.get(), uid_, gid_);
    if (!mode_given_)
        if (const int rc = set_mode(fd_.get(), mode_); rc < 0) return rc;
    // An unnamed file takes a free name in one step, the final link; over
    // whatever has the name, or from a name of its own, it is renamed.
    int rc = temp_.empty() ? backend::link_unnamed(fd_.get(), dir_fd_, name_.c_str()) : -EEXIST;
    if (rc == -EEXIST && (replace == Replace::kYes || !temp_.empty())) {
        rc = name_beside();
        if (rc == 0) rc = backend::rename_in(dir_fd_, temp_.c_str(), name_.c_str(), replace == Replace::kYes);
    }
    if (rc < 0) return rc;
    guard_.drop();
    temp_.clear();
    placed_ = true;
    // In place now: a delayed write error that the close reports can only
    // be told, not undone.
    if (const int closed = fd_.close(); closed < 0) return closed;
    return durable ? sync_directory(dir_fd_) : 0;
}

int Output::commit(Replace replace, bool durable) {
    if (!fd_) return -EBADF;
    int rc = 0;
    switch (place_) {
        case Place::kInPlace:
            rc = fd_.close();
            placed_ = rc == 0;
            return rc;
        case Place::kBeside:
            rc = finish_beside(replace, durable);
            // A name taken keeps the file for another.
            if (rc == 0 || placed_ || rc == -EEXIST) return rc;
            break;
    }
    discard();
    return rc;
}

void Output::discard() {
    if (!placed_ && place_ != Place::kInPlace && guard_.active() && !temp_.empty() && fd_)
        remove_if_ours(dir_fd_, temp_, fd_.get());
    guard_.drop();
    (void)fd_.close();
    temp_.clear();
}

}  // namespace vond::platform
