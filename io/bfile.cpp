// The buffered file's slow paths: opening, refills, writes, closing.
#include "io/bfile.h"

#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace vond {

namespace {

void bfree(BFILE* fp) {
    std::free(fp->bufr);
    std::free(fp);
}

// Writes n bytes from p as the buffer's contents.  After a failure the
// bytes are dropped: the record's error already decides the outcome.
void write_out(BFILE* fp, const uint8_t* p, std::size_t n) {
    if (!fp->error && !platform::file_write(fp->handle, p, n)) fp->error = 1;
    fp->offset += static_cast<int64_t>(n);
    fp->size += static_cast<int64_t>(n);
}

// Writes bufr[0 .. bufr_ptr) and empties the buffer.
void flush(BFILE* fp) {
    if (fp->bufr_ptr == 0) return;
    write_out(fp, fp->bufr, static_cast<size_t>(fp->bufr_ptr));
    fp->bufr_ptr = 0;
}

int open_handle(const char* filename, int16_t mode, const BFILE* apart_from) {
    if (mode == kBRead) {
        const int fd = platform::file_open_read(filename);
        return fd >= 0 ? fd : -1;
    }
    const int fd = platform::file_open_write(filename);
    if (fd < 0) return -1;
    // The file is emptied only once it is known not to be apart_from's, so a
    // refused open leaves it exactly as it was.
    if ((apart_from && platform::file_same(fd, apart_from->handle)) || !platform::file_empty(fd)) {
        platform::file_close(fd);
        return -1;
    }
    return fd;
}

// A record with its buffer, not yet tied to a file.
BFILE* balloc(int16_t mode) {
    auto* fp = static_cast<BFILE*>(std::calloc(1, sizeof(BFILE)));
    if (!fp) return nullptr;
    // Left uncleared: only bytes read from the file or put by the caller are
    // ever read from it.
    fp->bufr = static_cast<uint8_t*>(std::malloc(kBFileBufSize));
    if (!fp->bufr) {
        bfree(fp);
        return nullptr;
    }
    fp->mode = mode;
    return fp;
}

}  // namespace

BFILE* bopen(const char* filename, int16_t mode, const BFILE* apart_from) {
    if (!filename || (mode != kBRead && mode != kBWrite)) return nullptr;
    BFILE* fp = balloc(mode);
    if (!fp) return nullptr;
    fp->handle = open_handle(filename, mode, apart_from);
    if (fp->handle < 0) {
        bfree(fp);
        return nullptr;
    }
    if (mode == kBRead) {
        fp->size = platform::file_length(fp->handle);
        if (fp->size < 0) {
            platform::file_close(fp->handle);
            bfree(fp);
            return nullptr;
        }
    }
    return fp;
}

BFILE* bdopen(int fd, int16_t mode) {
    if (fd < 0 || (mode != kBRead && mode != kBWrite)) return nullptr;
    const int64_t pos = platform::file_seek(fd, 0, 1);
    const bool stream = mode == kBRead && pos < 0;
    int64_t length = 0;
    if (mode == kBRead) {
        length = stream ? INT64_MAX : platform::file_length(fd);
        if (length < 0) return nullptr;
    }
    BFILE* fp = balloc(mode);
    if (!fp) return nullptr;
    fp->handle = fd;
    fp->borrowed = true;
    fp->stream = stream;
    // Reading stops at the length seen now; a position past it delivers nothing.
    fp->offset = pos < 0 ? 0 : pos;
    fp->size = mode == kBRead ? length : 0;
    return fp;
}

uint16_t bgetc_slow(BFILE* fp) {
    if (!fp || fp->mode != kBRead || fp->error) return 0xFFFF;
    // The descriptor stands right behind the bytes read so far, each read
    // having delivered exactly what was asked.
    fp->offset += fp->bufr_ptr;
    fp->bufr_ptr = 0;
    fp->bytes = 0;
    if (fp->offset >= fp->size) return 0xFFFF;
    if (fp->stream) {
        // A stream's end is where a read comes back short.
        const int64_t got = platform::file_read(fp->handle, fp->bufr, kBFileBufSize);
        if (got < 0) {
            fp->error = 1;
            return 0xFFFF;
        }
        if (got < kBFileBufSize) fp->size = fp->offset + got;
        if (got == 0) return 0xFFFF;
        fp->bytes = static_cast<int32_t>(got);
        return fp->bufr[fp->bufr_ptr++];
    }
    const int64_t left = fp->size - fp->offset;
    const int32_t want = left < kBFileBufSize ? static_cast<int32_t>(left) : kBFileBufSize;
    // Asking for no more than the recorded length keeps bytes appended since
    // bopen out; fewer bytes than that mean a read error or a file cut short,
    // and then the buffer's bytes can't be trusted.
    if (platform::file_read(fp->handle, fp->bufr, static_cast<size_t>(want)) != want) {
        fp->error = 1;
        return 0xFFFF;
    }
    fp->bytes = want;
    return fp->bufr[fp->bufr_ptr++];
}

void bputc_slow(BFILE* fp, uint8_t ch) {
    if (fp->mode != kBWrite) {
        fp->error = 1;
        return;
    }
    flush(fp);
    fp->bufr[fp->bufr_ptr++] = ch;
}

void bwrite(BFILE* fp, const uint8_t* p, std::size_t n) {
    if (!fp || n == 0) return;
    if (fp->mode != kBWrite) {
        fp->error = 1;
        return;
    }
    for (;;) {
        // A whole buffer's worth with more behind it goes out straight from
        // the caller's bytes: the same write, without the copy.
        constexpr auto kWhole = static_cast<size_t>(kBFileBufSize);
        if (fp->bufr_ptr == 0 && n > kWhole) {
            write_out(fp, p, kWhole);
            p += kWhole;
            n -= kWhole;
            continue;
        }
        const size_t room = static_cast<size_t>(kBFileBufSize - fp->bufr_ptr);
        const size_t take = n < room ? n : room;
        std::memcpy(fp->bufr + fp->bufr_ptr, p, take);
        fp->bufr_ptr += static_cast<int32_t>(take);
        p += take;
        n -= take;
        if (n == 0) return;
        flush(fp);                          // full, and more is coming
    }
}

int16_t bclose(BFILE* fp) {
    if (!fp) return -1;
    if (fp->mode == kBWrite) flush(fp);
    const int closed = fp->borrowed ? 0 : platform::file_close(fp->handle);
    const bool failed = closed != 0 || fp->error;
    bfree(fp);
    return failed ? -1 : 0;
}

int16_t bgetftime(BFILE* fp, uint16_t* pwDate, uint16_t* pwTime) {
    platform::DosStamp stamp = platform::kDosEarliest;
    const bool ok = fp && platform::file_get_dos_time(fp->handle, stamp);
    if (pwDate) *pwDate = stamp.wDate;
    if (pwTime) *pwTime = stamp.wTime;
    return ok ? 0 : -1;
}

int16_t bsetftime(BFILE* fp, uint16_t wDate, uint16_t wTime) {
    if (!fp) return -1;
    if (fp->mode == kBWrite) flush(fp);
    return platform::file_set_dos_time(fp->handle, {wDate, wTime}) ? 0 : -1;
}

int64_t bfilelength(const BFILE* fp) {
    if (!fp) return -1;
    return fp->mode == kBWrite ? fp->size + fp->bufr_ptr : fp->size;
}

int64_t bseek(BFILE* fp, int64_t offset, int16_t mode) {
    if (!fp || mode < 0 || mode > 2) return -1;
    if (fp->mode == kBWrite) {
        flush(fp);
        if (fp->error) return -1;
    } else {
        // The descriptor stands behind the read-ahead; should the seek fail,
        // the next refill goes on from there.
        fp->offset += fp->bytes;
        fp->bufr_ptr = 0;
        fp->bytes = 0;
    }
    const int64_t pos = platform::file_seek(fp->handle, offset, mode);
    if (pos >= 0) fp->offset = pos;
    return pos;
}

int64_t bseek_ahead(BFILE* fp, int64_t pos) {
    if (fp && fp->mode == kBRead && pos >= fp->offset && pos - fp->offset <= fp->bytes) {
        fp->bufr_ptr = static_cast<int32_t>(pos - fp->offset);
        return pos;
    }
    return bseek(fp, pos, 0);
}

}  // namespace vond
