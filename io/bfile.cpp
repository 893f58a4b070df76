// The buffered file's slow paths: opening, refills, writes, closing, and
// the run operations.
#include "io/bfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file.h"

namespace vond {

namespace {

void fail(BFILE* fp, int err) {
    if (!fp->error) fp->error = err > 0 ? err : EIO;
}

// Writes n bytes from p as the buffer's contents.  After a failure the
// bytes are dropped: the record's error already decides the outcome.  In
// memory the length stays what the memory holds: a write that does not fit
// places nothing, and nothing after it is counted.
void write_out(BFILE* fp, const uint8_t* p, std::size_t n) {
    if (fp->memory) {
        if (fp->error) return;
        const auto at = static_cast<std::size_t>(fp->size);
        if (n > fp->memory_size - at) {
            fail(fp, EFBIG);
            return;
        }
        std::memcpy(fp->memory + at, p, n);
    } else if (fp->error) {
    } else if (const int rc = platform::write_all(fp->handle, p, n); rc < 0) {
        fail(fp, -rc);
    }
    fp->offset += static_cast<int64_t>(n);
    fp->size += static_cast<int64_t>(n);
}

// The bytes waiting to be written.
int32_t filled(const BFILE* fp) { return std::max(fp->high, fp->bufr_ptr); }

// Writes the bytes waiting and empties the buffer; a position that stood
// back among them is where the descriptor goes on.
void flush(BFILE* fp) {
    const int32_t n = filled(fp);
    if (n == 0) return;
    write_out(fp, fp->bufr, static_cast<size_t>(n));
    if (fp->bufr_ptr < n && !fp->error) {
        const int64_t pos = fp->offset - n + fp->bufr_ptr;
        if (const int64_t rc = platform::seek(fp->handle, pos, SEEK_SET); rc < 0) fail(fp, static_cast<int>(-rc));
        else fp->offset = pos;
    }
    fp->bufr_ptr = 0;
    fp->high = 0;
}

struct RecordDeleter {
    void operator()(BFILE* fp) const {
        std::free(fp->bufr);
        delete fp;
    }
};
using Record = std::unique_ptr<BFILE, RecordDeleter>;

// A record with its buffer, not yet tied to a file.  Memory that can't be
// had for the whole buffer means a smaller one, down to kBFileMinBufSize:
// no byte depends on the size, only the count of system calls.
Record balloc(int16_t mode, int32_t capacity = kBFileBufSize) {
    Record fp(new (std::nothrow) BFILE);
    if (!fp) return nullptr;
    // Left uncleared: only bytes read from the file or put by the caller are
    // ever read from it.
    for (;; capacity = std::max(capacity / 4, kBFileMinBufSize)) {
        fp->bufr = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
        if (fp->bufr || capacity == kBFileMinBufSize) break;
    }
    if (!fp->bufr) return nullptr;
    fp->mode = mode;
    fp->capacity = capacity;
    fp->refill = capacity;
    return fp;
}

}  // namespace

BFILE* bopen(const char* filename, int16_t mode, const BFILE* apart_from) {
    if (!filename || (mode != kBRead && mode != kBWrite)) return nullptr;
    Record fp = balloc(mode);
    if (!fp) return nullptr;
    platform::FileInfo info;
    if (mode == kBRead) {
        fp->owned = platform::Fd(platform::open_regular(platform::kCurrentDir, filename, platform::kOpenRead, &info));
        if (!fp->owned) return nullptr;
        fp->size = info.size;
        fp->to_end = true;
    } else {
        fp->owned = platform::Fd(platform::open_output(filename));
        if (!fp->owned || platform::file_info(fp->owned.get(), info) < 0) return nullptr;
        // The file is emptied only once it is known not to be apart_from's,
        // so a refused open leaves it exactly as it was.
        if (apart_from && apart_from->info.same_file(info)) return nullptr;
        if (platform::empty_regular(fp->owned.get()) < 0) return nullptr;
    }
    fp->handle = fp->owned.get();
    fp->info = info;
    return fp.release();
}

BFILE* bmemopen(uint8_t* dst, std::size_t n) {
    Record fp = balloc(kBWrite);
    if (!fp) return nullptr;
    fp->memory = dst;
    fp->memory_size = n;
    return fp.release();
}

BFILE* bdopen(int fd, int16_t mode) {
    if (fd < 0 || (mode != kBRead && mode != kBWrite)) return nullptr;
    const int64_t pos = platform::seek(fd, 0, SEEK_CUR);
    const bool stream = mode == kBRead && pos < 0;
    int64_t length = 0;
    if (mode == kBRead && !stream) {
        platform::FileInfo info;
        if (platform::file_info(fd, info) < 0) return nullptr;
        length = info.size;
    }
    Record fp = balloc(mode);
    if (!fp) return nullptr;
    fp->handle = fd;
    fp->stream = stream;
    // Reading stops at the length seen now; a position past it delivers nothing.
    fp->offset = pos < 0 ? 0 : pos;
    fp->size = mode == kBRead ? (stream ? INT64_MAX : length) : 0;
    return fp.release();
}

namespace {

// Sizes a record's buffer to the bytes from `position` to `length`, reading
// one more, so that the read that fills it also finds the end: a small file
// costs a small allocation, which the heap hands out again for the next.
int32_t capacity_for(int16_t mode, int64_t position, int64_t length) {
    int64_t need = length > position ? length - position : 0;
    if (mode == kBRead && need < kBFileBufSize) ++need;
    return static_cast<int32_t>(std::clamp<int64_t>(need, kBFileMinBufSize, kBFileBufSize));
}

}  // namespace

BFILE* bdopen_input(int fd, int64_t length, int64_t position) {
    if (fd < 0) return nullptr;
    // A length the caller knows needs only the position: asking the system
    // for the length again could fail, and that is no want of memory.
    if (length >= 0 && position < 0) position = platform::seek(fd, 0, SEEK_CUR);
    if (length < 0 || position < 0) {
        BFILE* fp = bdopen(fd, kBRead);
        if (!fp) return nullptr;
        fp->to_end = true;
        if (!fp->stream && length >= 0) fp->size = length;
        return fp;
    }
    Record fp = balloc(kBRead, capacity_for(kBRead, position, length));
    if (!fp) return nullptr;
    fp->handle = fd;
    fp->offset = position;
    fp->size = length;
    fp->to_end = true;
    return fp.release();
}

BFILE* bdopen_known(int fd, int16_t mode, int64_t position, int64_t length) {
    if (fd < 0 || (mode != kBRead && mode != kBWrite)) return nullptr;
    Record fp = balloc(mode, capacity_for(mode, position, length));
    if (!fp) return nullptr;
    fp->handle = fd;
    fp->offset = position;
    fp->size = mode == kBRead ? length : 0;
    return fp.release();
}

namespace {

// Counts the bytes from where the record was counted to up to `to`: it has
// got there, by reading from `from` or by seeking.
void count_to(BFILE* fp, int64_t from, int64_t to) {
    if (!fp->counted) return;
    if (fp->counted_to < 0) fp->counted_to = from;
    if (to > fp->counted_to) {
        fp->counted->fetch_add(to - fp->counted_to, std::memory_order_relaxed);
        fp->counted_to = to;
    }
}

// Reads the next bytes into the buffer, the bytes before all delivered.
// @return how many came: 0 at the end of the input, or once a read failed
//         or fell short (the record's error).
int32_t refill(BFILE* fp) {
    // The descriptor stands right behind the bytes read so far, each read
    // having delivered exactly what was asked.
    fp->offset += fp->bufr_ptr;
    fp->bufr_ptr = 0;
    fp->bytes = 0;
    if (fp->stream || fp->to_end) {
        // The end is where a read finds nothing more: a read that comes back
        // short has met it (a terminal's end of input is no later one).
        if (fp->ended) return 0;
        const int32_t want = fp->refill;
        // A file that is no stream is a regular file here (or a device,
        // whose length reads as 0): its reads end where it ends.
        const std::size_t known_end = !fp->stream && fp->size > fp->offset
                                          ? static_cast<std::size_t>(fp->size - fp->offset)
                                          : SIZE_MAX;
        const int64_t got = platform::read_full(fp->handle, fp->bufr, static_cast<size_t>(want), known_end);
        fp->refill = std::min(fp->refill * 2, fp->capacity);
        if (got < 0) {
            fail(fp, static_cast<int>(-got));
            return 0;
        }
        fp->ended = got < want;
        if (fp->ended && fp->stream) fp->size = fp->offset + got;
        count_to(fp, fp->offset, fp->offset + got);
        fp->bytes = static_cast<int32_t>(got);
        return fp->bytes;
    }
    if (fp->offset >= fp->size) return 0;
    const int64_t left = fp->size - fp->offset;
    const int32_t want = left < fp->refill ? static_cast<int32_t>(left) : fp->refill;
    fp->refill = std::min(fp->refill * 2, fp->capacity);
    // Asking for no more than the recorded length keeps bytes appended since
    // bopen out; fewer bytes than that mean a read error or a file cut short,
    // and then the buffer's bytes can't be trusted.
    const int64_t got = platform::read_full(fp->handle, fp->bufr, static_cast<size_t>(want));
    if (got != want) {
        fail(fp, got < 0 ? static_cast<int>(-got) : EIO);
        return 0;
    }
    count_to(fp, fp->offset, fp->offset + got);
    fp->bytes = want;
    return want;
}

}  // namespace

uint16_t bgetc_slow(BFILE* fp) {
    if (!fp || fp->mode != kBRead || fp->error) return 0xFFFF;
    if (refill(fp) == 0) return 0xFFFF;
    return fp->bufr[fp->bufr_ptr++];
}

void bputc_slow(BFILE* fp, uint8_t ch) {
    if (fp->mode != kBWrite) {
        fail(fp, EBADF);
        return;
    }
    flush(fp);
    fp->bufr[fp->bufr_ptr++] = ch;
}

void bwrite(BFILE* fp, const uint8_t* p, std::size_t n) {
    if (!fp || n == 0) return;
    if (fp->mode != kBWrite) {
        fail(fp, EBADF);
        return;
    }
    if (fp->memory) {                       // one copy, straight into place
        flush(fp);
        write_out(fp, p, n);
        return;
    }
    for (;;) {
        // A whole buffer's worth with more behind it goes out straight from
        // the caller's bytes: the same write, without the copy.
        const auto whole = static_cast<size_t>(fp->capacity);
        if (filled(fp) == 0 && n > whole) {
            write_out(fp, p, whole);
            p += whole;
            n -= whole;
            continue;
        }
        const size_t room = static_cast<size_t>(fp->capacity - fp->bufr_ptr);
        const size_t take = n < room ? n : room;
        std::memcpy(fp->bufr + fp->bufr_ptr, p, take);
        fp->bufr_ptr += static_cast<int32_t>(take);
        p += take;
        n -= take;
        if (n == 0) return;
        flush(fp);                          // full, and more is coming
    }
}

int bflush(BFILE* fp) {
    if (!fp) return EBADF;
    if (fp->mode == kBWrite) flush(fp);
    return fp->error;
}

int bclose_error(BFILE* fp) {
    if (!fp) return -EBADF;
    Record record(fp);
    if (fp->mode == kBWrite) flush(fp);
    if (const int rc = fp->owned.close(); rc < 0) fail(fp, -rc);
    return -fp->error;
}

int16_t bclose(BFILE* fp) { return bclose_error(fp) == 0 ? 0 : -1; }

int16_t bgetftime(BFILE* fp, uint16_t* pwDate, uint16_t* pwTime) {
    platform::DosStamp stamp = platform::kDosEarliest;
    platform::FileInfo info;
    const bool ok = fp && platform::file_info(fp->handle, info) == 0;
    if (ok) stamp = platform::dos_stamp_of(info);
    if (pwDate) *pwDate = stamp.wDate;
    if (pwTime) *pwTime = stamp.wTime;
    return ok ? 0 : -1;
}

int16_t bsetftime(BFILE* fp, uint16_t wDate, uint16_t wTime) {
    if (!fp) return -1;
    if (fp->mode == kBWrite) flush(fp);
    return platform::set_dos_time(fp->handle, {wDate, wTime}) == 0 ? 0 : -1;
}

int64_t bfilelength(const BFILE* fp) {
    if (!fp) return -1;
    return fp->mode == kBWrite ? fp->size + filled(fp) : fp->size;
}

int64_t bseek(BFILE* fp, int64_t offset, int16_t mode) {
    if (!fp || mode < 0 || mode > 2) return -1;
    if (fp->mode == kBWrite) {
        if (mode == 0 && !fp->memory && offset >= fp->offset && offset - fp->offset <= filled(fp) && !fp->error) {
            fp->high = filled(fp);
            fp->bufr_ptr = static_cast<int32_t>(offset - fp->offset);
            return offset;
        }
        flush(fp);
        if (fp->error) return -1;
    } else {
        // The descriptor stands behind the read-ahead; should the seek fail,
        // the next refill goes on from there.
        fp->offset += fp->bytes;
        fp->bufr_ptr = 0;
        fp->bytes = 0;
        fp->refill = std::min(kBFileFirstRefill, fp->capacity);
        fp->ended = false;
    }
    static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
    const int64_t pos = platform::seek(fp->handle, offset, mode);
    if (pos < 0) return -1;
    fp->offset = pos;
    if (fp->mode == kBRead) count_to(fp, pos, pos);
    return pos;
}

int64_t bseek_ahead(BFILE* fp, int64_t pos) {
    if (fp && fp->mode == kBRead && pos >= fp->offset) {
        if (pos - fp->offset <= fp->bytes) {
            fp->bufr_ptr = static_cast<int32_t>(pos - fp->offset);
            return pos;
        }
        // Within the next read's reach: reading on costs less than a seek and
        // a read begun small, and the reads after it go on growing.
        const int64_t end = fp->offset + fp->bytes;
        if (!fp->stream && !fp->error && pos < fp->size && pos - end < fp->refill) {
            fp->bufr_ptr = fp->bytes;
            if (refill(fp) > 0 && pos - fp->offset < fp->bytes) {
                fp->bufr_ptr = static_cast<int32_t>(pos - fp->offset);
                return pos;
            }
        }
    }
    return bseek(fp, pos, 0);
}

std::size_t bread(BFILE* in, uint8_t* dst, std::size_t n) {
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

int64_t bcopy(BFILE* in, BFILE* out, int64_t n) {
    int64_t copied = 0;
    while (copied < n) {
        if (bpending(in) == 0) {
            const uint16_t c = bgetc(in);
            if (c == 0xFFFF) break;
            bputc(out, static_cast<uint8_t>(c));
            ++copied;
            continue;
        }
        const auto k = static_cast<std::size_t>(std::min<int64_t>(n - copied, static_cast<int64_t>(bpending(in))));
        bwrite(out, bnext(in), k);
        bconsume(in, k);
        copied += static_cast<int64_t>(k);
    }
    return copied;
}

}  // namespace vond
