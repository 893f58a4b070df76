// The member walk over the buffered file: headers read through the
// read-ahead, data skipped by position, runs of all-zero headers scanned in
// bulk.
#include "library/vond_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "include/vondapi.h"

namespace vond {

namespace {

// The number of zero bytes that p[0 .. n) begins with.
std::size_t zero_prefix(const uint8_t* p, std::size_t n) {
    // Whole words are skipped eight bytes at a time, then single bytes settle the exact count. For
    // 26 zero bytes, three words cover 24 and the byte loop takes the last 2; a word that isn't
    // zero is left to the byte loop too.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w != 0) break;
    }
    while (i < n && p[i] == 0) ++i;
    return i;
}

bool all_zero(const uint8_t* p, std::size_t n) { return zero_prefix(p, n) == n; }

}  // namespace

int read_library_header(int fd, uint8_t header[kLibHeaderSize]) {
    const int64_t got = platform::read_full(fd, header, kLibHeaderSize);
    if (got < 0) return static_cast<int>(got);
    // The length is tested first, so a short read never has its unfilled bytes decoded.
    if (got < kLibHeaderSize || !lib_signature_ok(decode_lib_header(header))) return kNotALibrary;
    return 0;
}

int open_library(const char* path, LibraryFile& lib) {
    if (!path) return -EFAULT;
    lib.fd = platform::Fd(platform::open_regular(platform::kCurrentDir, path, platform::kOpenRead, &lib.info));
    if (!lib.fd) return lib.fd.release();
    return read_library_header(lib.fd.get(), lib.header);
}

BFILE* read_members(int fd, int64_t size) { return bdopen_known(fd, kBRead, kLibHeaderSize, size); }

MemberWalk::MemberWalk(BFILE* in, int64_t length, uint32_t max_run)
    : in_(in), length_(length), max_run_(max_run > 0 ? max_run : 1) {}

const WalkEntry* MemberWalk::next() {
    if (mode_ == WalkMode::kRecover) return next_recovered();
    if (done_) return nullptr;
    done_ = true;                       // until a whole header says otherwise
    // The caller may have read any part of the last member's data, so the position is set afresh
    // for each header.
    if (bseek_ahead(in_, next_at_) != next_at_) {
        read_error_ = berror(in_) ? -berror(in_) : -EIO;
        return nullptr;
    }
    const std::size_t got = bread(in_, entry_.raw, kModuleHeaderSize);
    if (got < kModuleHeaderSize) {
        if (berror(in_)) read_error_ = -berror(in_);
        else cut_ = static_cast<int64_t>(got);
        return nullptr;
    }
    entry_.h = decode_module_header(entry_.raw);
    entry_.name = member_name(entry_.h);
    entry_.header_at = next_at_;
    entry_.data_at = next_at_ + kModuleHeaderSize;
    entry_.count = 1;
    // Tested before check_member, so that a zero header's empty name never enters seen_.
    if (all_zero(entry_.raw, kModuleHeaderSize)) {
        entry_.verdict = Verdict::kZeroRun;
        if (!zero_run()) return nullptr;
        done_ = false;
        return &entry_;
    }
    entry_.verdict = check_member();
    if (entry_.ends_walk()) return &entry_;         // done_ stays: nothing follows
    next_at_ = entry_.data_at + entry_.h.dwPackedSize;
    // check_member may have read the signature; the caller gets the reader back at the first data
    // byte.
    if (bseek_ahead(in_, entry_.data_at) != entry_.data_at) {
        read_error_ = -EIO;
        return nullptr;
    }
    done_ = false;
    return &entry_;
}

// A library of zeros (a sparse file, a wiped disk) holds a header of zeros
// every 26 bytes: they are one finding, scanned as fast as the bytes come.
// @return false when the reader failed.
bool MemberWalk::zero_run() {
    const int64_t start = entry_.header_at;
    const int64_t scan_to = std::min(length_, start + int64_t{max_run_} * kModuleHeaderSize);
    int64_t zeros_to = start + kModuleHeaderSize;   // [start, zeros_to) is all zero; the reader stands there
    while (zeros_to < scan_to) {
        // With nothing buffered, one byte is fetched singly, which also refills the buffer for the
        // bulk scan.
        if (bpending(in_) == 0) {
            const uint16_t c = bgetc(in_);
            if (c == 0xFFFF) break;
            if (c != 0) break;
            ++zeros_to;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bpending(in_)),
                                                                           scan_to - zeros_to));
        const std::size_t k = zero_prefix(bnext(in_), n);
        bconsume(in_, k);
        zeros_to += static_cast<int64_t>(k);
        if (k < n) break;
    }
    // The end of the file and a failed read both leave the loop above by 0xFFFF; only the latter
    // is an error.
    if (berror(in_)) {
        read_error_ = -berror(in_);
        return false;
    }
    // Only whole headers count: 60 zero bytes make 2, the walk moves on by 52, and the 8 left over
    // are read again as the start of the next header.
    const int64_t headers = (zeros_to - start) / kModuleHeaderSize;
    entry_.count = static_cast<uint32_t>(std::min<int64_t>(headers, UINT32_MAX));
    next_at_ = start + static_cast<int64_t>(entry_.count) * kModuleHeaderSize;
    entry_.data_at = next_at_;
    return true;
}

Verdict check_header(const tagModuleHeader& h, const uint8_t* sig) {
    if (h.dwPackedSize < 0) return Verdict::kNegativePacked;
    if (!std::memchr(h.szFileName, '\0', kMemberNameSize)) return Verdict::kNoZero;
    if (!is_member_name(h.szFileName)) return Verdict::kUnsafeName;
    if (h.dwSize < 0) return Verdict::kNegativeSize;
    if (h.cPackType == kPackStored) return h.dwPackedSize == h.dwSize ? Verdict::kGood : Verdict::kStoredSizes;
    if (h.dwPackedSize < VOND_SIG_LEN || !sig || std::memcmp(sig, VOND_SIG, VOND_SIG_LEN) != 0)
        return Verdict::kBadSignature;
    return Verdict::kGood;
}

Verdict MemberWalk::check_member() {
    const tagModuleHeader& h = entry_.h;
    if (h.dwPackedSize < 0) return Verdict::kNegativePacked;
    if (entry_.data_at + h.dwPackedSize > length_) return Verdict::kPastEnd;
    // A name with its zero counts for the duplicates, damaged or not.
    const bool first = std::memchr(h.szFileName, '\0', kMemberNameSize) && seen_.insert(entry_.name).second;
    uint8_t sig[VOND_SIG_LEN];
    const bool has_sig = h.cPackType != kPackStored && h.dwPackedSize >= VOND_SIG_LEN &&
                         bread(in_, sig, sizeof sig) == sizeof sig;
    const Verdict v = check_header(h, has_sig ? sig : nullptr);
    if (v != Verdict::kGood) return v;
    return first ? Verdict::kGood : Verdict::kDuplicate;
}

}  // namespace vond
