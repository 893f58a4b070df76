// The update: a complete new library built in a temporary file beside the
// library, then renamed over it in one step, only when no error was counted.
// The library is locked for the whole update, so two updates take turns.
#include <cerrno>
#include <climits>
#include <cstring>

#include "include/vondapi.h"
#include "io/lzfile.h"
#include "library/vond_internal.h"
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

// Writes the entry's file as a member at the output's position: compressed
// when its compressed file, signature included, is strictly smaller than the
// file, else stored.  The compressed file goes straight into the output; a
// run that reaches the file's size stops, and the stored bytes are written
// over it.  @return false for a counted error (error 4 reported).
bool LibAdd(LibCall& call, BFILE* out, const tagLibFile* pftFile, bool replacing) {
    const std::string path = platform::join_path(pftFile->szPath, pftFile->szDiskName);
    tagModuleHeader h{};
    std::memcpy(h.szFileName, pftFile->szFileName, kMemberNameSize);
    auto fail = [&] {
        LibError(call, kErrCantOpen, path.c_str());
        report(call, h, path.c_str(), Outcome::kFailed);
        return false;
    };
    const int fd = platform::open_read_at(call.options.dir_fd, path.c_str());
    if (fd < 0) return fail();
    struct Closer { int fd; ~Closer() { platform::file_close(fd); } } closer{fd};
    const int64_t length = platform::file_length(fd);
    if (length < 0 || length > INT32_MAX) return fail();   // sizes are signed 32-bit
    platform::DosStamp stamp;
    platform::file_get_dos_time(fd, stamp);
    h.dwSize = static_cast<int32_t>(length);
    h.usDate = stamp.wDate;
    h.usTime = stamp.wTime;

    OpenFile in(bdopen(fd, kBRead));
    if (!in) return fail();
    const int64_t header_at = btell(out);
    put_header(out, h);                             // a place holder until the sizes are known
    const int64_t data_at = header_at + kModuleHeaderSize;
    const int32_t packed = h.dwSize > 0 ? lz_compress_stream(in.get(), out, h.dwSize - 1) : VOND_FAILED;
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

// The pass over the old members: each one kept as it is, replaced in its
// place, or left out.  A member cut short or with a negative size is a
// counted error.
void LibReplace(LibCall& call, BFILE* in, int64_t lib_length, BFILE* out, int mode,
                unsigned& nErrors) {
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
            } else if (!LibAdd(call, out, e, true)) {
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
            LibReplace(call, in.get(), length, out.get(), mode, nErrors);
            for (tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e)) {
                if (e->cStatus != 0) continue;
                if (mode != 0) {
                    LibError(call, kErrNoMatch, e->szFileName);
                } else if (!LibAdd(call, out.get(), e, false)) {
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
