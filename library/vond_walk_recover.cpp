// The member walk's recovery mode: the chain of headers followed as long as
// each member's end is confirmed by a header behind it, and where it is not,
// a scan forward for the next member that checks out.
//
// Cost: the scans never look at a position twice (each one starts behind
// the header the last one found), and the data ranges that members are
// given never overlap, so reading them costs the file once.  What is left
// is the check of compressed candidates, which expand their data: false
// candidates can overlap, so that checking each of them could read the same
// bytes many times over; the checks share one allowance of twice the file
// (and 1 MiB), far more than the real members found by scanning can use,
// since their data does not overlap either.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/codestream.h"
#include "include/vondapi.h"
#include "io/lzfile.h"
#include "library/vond_walk.h"
#include "platform/dostime.h"
#include "platform/file.h"

namespace vond {

namespace {

// A compressed member's header with the signature behind it, and that with
// the code size byte that opens the stream.
constexpr std::size_t kWithSignature = kModuleHeaderSize + VOND_SIG_LEN;
constexpr std::size_t kScanWindow = kWithSignature + 1;
// The smallest compressed member: the signature and the stream of nothing.
constexpr int32_t kLeastCompressed = VOND_SIG_LEN + 6;
constexpr int64_t kCheckSlack = int64_t{1} << 20;

// The signature behind the header at `w`, when the n bytes in view hold it.
const uint8_t* signature_in(const uint8_t* w, std::size_t n) { return n >= kWithSignature ? w + kModuleHeaderSize : nullptr; }

// What a scan asks of a header besides: it is found among bytes of any
// kind, with no chain to vouch for it.
bool plausible(const tagModuleHeader& h, const uint8_t* w, std::size_t n, int64_t at, int64_t length) {
    // Only the two pack types this module writes are looked for.
    if ((h.cPackType != kPackStored && h.cPackType != kPackCompressed) ||
        check_header(h, signature_in(w, n)) != Verdict::kGood) return false;
    if (h.dwPackedSize > length - at - kModuleHeaderSize) return false;
    if (!platform::dos_fields_in_range({h.usDate, h.usTime})) return false;
    if (h.cPackType == kPackStored) return true;
    const uint8_t code_size = n > kWithSignature ? w[kWithSignature] : 0;
    return h.dwPackedSize >= kLeastCompressed && h.dwPackedSize < h.dwSize && code_size >= kMinCodeSizeLow && code_size <= kMinCodeSizeHigh;
}

}  // namespace

MemberWalk::MemberWalk(BFILE* in, int64_t length, WalkMode mode)
    : in_(in), length_(length), max_run_(UINT32_MAX), mode_(mode),
      check_allowance_(2 * std::max<int64_t>(length, 0) + kCheckSlack) {}

// At least `want` bytes from `at` on (fewer only where the file ends), in
// view in the reader's buffer, which stands at `at`; `got` says how many are.
// @return them, or null when the library can't be read (read_error_ says why).
const uint8_t* MemberWalk::view(int64_t at, std::size_t want, std::size_t& got) {
    got = 0;
    const int64_t left = length_ - at;
    want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(want), left));
    bool ok = bseek_ahead(in_, at) == at;
    if (ok && bpending(in_) < want) {
        // Read afresh from `at`: the buffer ends too soon.
        ok = bseek(in_, at, 0) == at && bgetc(in_) != 0xFFFF && bseek_ahead(in_, at) == at;
    }
    if (ok) got = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bpending(in_)), left));
    if (!ok || got < want) {
        read_error_ = berror(in_) ? -berror(in_) : -EIO;
        return nullptr;
    }
    return bnext(in_);
}

// The header at `at`, when it passes the checks.
bool MemberWalk::chain_header_at(int64_t at, Candidate& c) {
    if (length_ - at < kModuleHeaderSize) return false;
    std::size_t n;
    const uint8_t* w = view(at, kWithSignature, n);
    if (!w) return false;
    work_ += kModuleHeaderSize;
    if (const tagModuleHeader h = decode_module_header(w); check_header(h, signature_in(w, n)) != Verdict::kGood)
        return false;
    c.at = at;
    std::memcpy(c.raw, w, kModuleHeaderSize);
    c.scanned = false;
    return true;
}

// The first position from `from` on whose header is plausible and whose
// member checks out.  @return false when there is none, or the library
// can't be read.
bool MemberWalk::scan(int64_t from, Candidate& found) {
    int64_t p = from;
    while (length_ - p >= kModuleHeaderSize) {
        std::size_t n;
        const uint8_t* w = view(p, kScanWindow, n);
        if (!w) return false;
        // The positions whose window is all in view: to the end of the
        // file when the view reaches it.
        const bool to_end = p + static_cast<int64_t>(n) >= length_;
        const std::size_t positions = to_end ? n - kModuleHeaderSize + 1 : n - kScanWindow + 1;
        std::size_t i = 0;
        for (; i < positions; ++i) {
            if (w[i] != kPackStored && w[i] != kPackCompressed) continue;
            const tagModuleHeader h = decode_module_header(w + i);
            if (!plausible(h, w + i, n - i, p + static_cast<int64_t>(i), length_)) continue;
            Candidate c;
            c.at = p + static_cast<int64_t>(i);
            std::memcpy(c.raw, w + i, kModuleHeaderSize);
            c.scanned = true;
            if (h.cPackType == kPackStored || expands_whole(c)) {
                work_ += static_cast<int64_t>(i);
                found = c;
                return true;
            }
            if (read_error_) return false;
            ++i;            // the check moved the reader: view again behind the candidate
            break;
        }
        work_ += static_cast<int64_t>(i);
        p += static_cast<int64_t>(i);
    }
    return false;
}

// Whether the candidate's data expands to exactly its size, within its
// packed size, while the allowance lasts.
bool MemberWalk::expands_whole(const Candidate& c) {
    if (checked_ >= check_allowance_) {
        checks_ran_out_ = true;
        return false;
    }
    if (!null_) {
        null_fd_ = platform::Fd(platform::open_null_sink());
        if (!null_fd_) {
            read_error_ = null_fd_.release();
            return false;
        }
        null_.emplace(bdopen(null_fd_.get(), kBWrite));
    }
    if (!*null_) {
        read_error_ = -ENOMEM;
        return false;
    }
    const tagModuleHeader h = decode_module_header(c.raw);
    const int64_t data_at = c.at + kModuleHeaderSize;
    BFILE* kept = check_sink_ ? check_sink_->begin(h, c.at) : nullptr;
    for (;;) {
        if (bseek_ahead(in_, data_at) != data_at) {
            read_error_ = berror(in_) ? -berror(in_) : -EIO;
            if (kept) check_sink_->end(false);
            return false;
        }
        BFILE* out = kept ? kept : null_->get();
        const int32_t made = lz_expand_stream(in_, h.dwPackedSize, out, h.dwSize);
        const int64_t used = btell(in_) - data_at;
        checked_ += used;
        work_ += used;
        const bool whole = made == h.dwSize && !berror(in_);
        if (kept) {
            // An output that failed says nothing of the candidate: it is
            // checked again to nowhere.
            const bool refused = berror(kept) != 0;
            check_sink_->end(whole && !refused);
            kept = nullptr;
            if (refused && !berror(in_)) continue;
        } else if (berror(out)) {
            // Not even nowhere could the data go: no verdict on this
            // candidate, and none on any after it.
            read_error_ = -berror(out);
            return false;
        }
        if (berror(in_)) read_error_ = -berror(in_);
        return whole;
    }
}

// The first member: along the chain from offset 64 when its header passes,
// whether or not the library header is there (a destroyed library header
// is lost bytes, no more), else the first one a scan finds.
bool MemberWalk::first_candidate(Candidate& c) {
    std::size_t n = 0;
    const uint8_t* w = length_ > 0 ? view(0, kLibHeaderSize, n) : nullptr;
    if (length_ > 0 && !w) return false;
    work_ += static_cast<int64_t>(std::min<std::size_t>(n, kLibHeaderSize));
    library_header_ = n >= static_cast<std::size_t>(kLibHeaderSize) && lib_signature_ok(decode_lib_header(w));
    accounted_to_ = library_header_ ? kLibHeaderSize : 0;
    if (chain_header_at(kLibHeaderSize, c)) return true;
    return !read_error_ && scan(accounted_to_, c);
}

const WalkEntry* MemberWalk::next_recovered() {
    if (done_) return nullptr;
    if (!started_) {
        started_ = true;
        Candidate c;
        if (first_candidate(c)) pending_ = c;
    }
    if (read_error_ || !pending_) {
        done_ = true;
        return nullptr;
    }
    const Candidate c = *pending_;
    pending_.reset();
    return take(c);
}

// Yields the candidate, once its data's end is known: confirmed by the
// header behind it (or the file's end), else where the next member that a
// scan from its data on finds begins, or the file ends.
const WalkEntry* MemberWalk::take(const Candidate& c) {
    WalkEntry& e = entry_;
    std::memcpy(e.raw, c.raw, kModuleHeaderSize);
    e.h = decode_module_header(e.raw);
    e.name = member_name(e.h);
    e.header_at = c.at;
    e.data_at = c.at + kModuleHeaderSize;
    e.count = 1;
    e.scanned = c.scanned;
    e.lost_from = accounted_to_;
    e.lost_to = c.at;
    e.verdict = seen_.insert(e.name).second ? Verdict::kGood : Verdict::kDuplicate;
    const int64_t end = e.data_at + e.h.dwPackedSize;
    Candidate next;
    if (end <= length_ && (end == length_ || chain_header_at(end, next))) {
        e.data_len = e.h.dwPackedSize;
        if (end < length_) pending_ = next;
    } else {
        const bool found = !read_error_ && scan(e.data_at, next);
        if (read_error_) {
            done_ = true;
            return nullptr;
        }
        e.data_len = std::min({end, length_, found ? next.at : length_}) - e.data_at;
        if (found) pending_ = next;
    }
    accounted_to_ = e.data_at + e.data_len;
    if (bseek_ahead(in_, e.data_at) != e.data_at) {
        read_error_ = berror(in_) ? -berror(in_) : -EIO;
        done_ = true;
        return nullptr;
    }
    return &e;
}

}  // namespace vond
