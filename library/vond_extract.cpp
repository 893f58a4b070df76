// The extraction walk: the selected members written as files (each beside
// its name, then renamed over it), to one descriptor, or to nowhere (a
// test); and the table of contents' walk over the headers.
#include <cstring>

#include "io/lzfile.h"
#include "library/vond_internal.h"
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

// One member into the call's directory under its own name.  @return false
// when the member counts as failed (its error reported).
bool extract_file(LibCall& call, BFILE* in, const tagModuleHeader& h) {
    const std::string name = member_name(h);
    auto fail = [&](int err) {
        LibError(call, err, name.c_str());
        report(call, h, Outcome::kFailed);
        return false;
    };
    // Only a plain name is written, and only into the target directory.
    if (!is_member_name(name.c_str())) return fail(kErrSkipped);
    const int dir_fd = call.options.dir_fd;
    const platform::EntryKind kind = platform::entry_kind_at(dir_fd, name.c_str());
    if (call.options.overwrite == Overwrite::kSkip && kind != platform::EntryKind::kMissing) {
        report(call, h, Outcome::kExists);
        return true;
    }
    // A directory, FIFO or device at the name is not ours to replace.
    if (kind == platform::EntryKind::kDirectory || kind == platform::EntryKind::kOther)
        return fail(kErrCantOpen);
    if (call.options.dry_run) {
        report(call, h, Outcome::kExtracted);
        return true;
    }
    platform::TempFile temp;
    if (!temp.create(dir_fd)) return fail(kErrCantOpen);
    DataResult result;
    {
        OpenFile out(bdopen(temp.fd(), kBWrite));
        if (!out) return fail(kErrNoMemory);
        result = put_member_data(in, h, out.get());
        if (out.close() != 0 && result == DataResult::kOk) result = DataResult::kWriteFailed;
    }
    if (result == DataResult::kBadData) return fail(kErrDecompress);
    if (result == DataResult::kWriteFailed) return fail(kErrCantOpen);
    platform::file_set_dos_time(temp.fd(), {h.usDate, h.usTime});
    // Complete before it takes the name; a crash of the whole system may
    // still lose it, as it may any file just written: no sync per member.
    if (!temp.commit(name.c_str(), false)) return fail(kErrCantOpen);
    report(call, h, Outcome::kExtracted);
    return true;
}

// One member to the shared output (a descriptor, or nowhere).
bool extract_stream(LibCall& call, BFILE* in, const tagModuleHeader& h, BFILE* out, Outcome done) {
    const DataResult result = put_member_data(in, h, out);
    if (result != DataResult::kOk) {
        const std::string name = member_name(h);
        LibError(call, result == DataResult::kBadData ? kErrDecompress : kErrCantOpen, name.c_str());
        report(call, h, Outcome::kFailed);
        return false;
    }
    report(call, h, done);
    return true;
}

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
        const Outcome done = target == WalkTarget::kNowhere ? Outcome::kTested : Outcome::kExtracted;
        int64_t pos = kLibHeaderSize;
        uint8_t raw[kModuleHeaderSize];
        // A header cut short ends the walk, as does a negative size: no later
        // header can be found.
        while (ready && bread_n(in.get(), raw, sizeof raw) == sizeof raw) {
            call.htHeader = decode_module_header(raw);
            const tagModuleHeader& h = call.htHeader;
            pos += kModuleHeaderSize;
            const bool selected = CmdLineFile(call, h.szFileName) != nullptr;
            if (h.dwPackedSize < 0) {
                if (selected) {
                    LibError(call, kErrDecompress, member_name(h).c_str());
                    report(call, h, Outcome::kFailed);
                    ret = -3;
                }
                break;
            }
            if (selected) {
                const bool ok = target == WalkTarget::kFiles
                                    ? extract_file(call, in.get(), h)
                                    : extract_stream(call, in.get(), h, sink.get(), done);
                if (!ok) ret = -3;
                // A descriptor that refuses bytes takes no further member.
                if (target == WalkTarget::kDescriptor && berror(sink.get())) break;
            }
            pos += h.dwPackedSize;
            if (bseek(in.get(), pos, 0) != pos) break;
        }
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
