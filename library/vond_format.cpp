// The library's two records as their exact little-endian bytes, the header
// template, member names, and the error numbers with their messages.
#include <cstring>

#include "library/vond_internal.h"

namespace vond {

namespace {

// The text is 15 characters and its zero makes 16, two fewer than the header's 18-byte signature
// field; the assertion catches an edit that changes the length.
constexpr char kSignature[] = "*  VOND File  *";
static_assert(sizeof kSignature == 16);
constexpr char kCopyright[] = "\r\nCopyright VONDAPI developers, free use";
static_assert(sizeof kCopyright - 1 == 40, "CR, LF and 38 characters, no zero");

constexpr int16_t wMajorVersion = 1;
constexpr int16_t wMinorVersion = 1;

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift. As a plain int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Indexed directly by error number, so the order must follow the kErr constants. lib_error_message
// takes kErrSkipped as the last valid index, so a message added after it also needs that bound
// moved.
constexpr const char* pszErrorMsg[] = {
    "No error",
    "Duplicate file name specified",
    "Too many files specified",
    "No files specified",
    "Can't open file",
    "Fatal errors occurred, library not altered",
    "Invalid Orvel Library file",
    "No matching file(s) found",
    "Decompression failed",
    "Memory allocation failed",
    "One or more files may have been skipped",
};

}  // namespace

// Fields go out one by one at fixed offsets, 18 + 40 + 1 + 1 + 2 + 2 = 64 bytes, so struct padding
// never reaches the file. decode_lib_header must keep the same offsets.
void encode_lib_header(const tagLibHeader& h, uint8_t out[kLibHeaderSize]) {
    std::memcpy(out, h.szSignature, 18);
    std::memcpy(out + 18, h.szCopyright, 40);
    out[58] = h.cCtrlZ;
    out[59] = h.cFiller;
    put16(out + 60, static_cast<uint16_t>(h.wMajor));
    put16(out + 62, static_cast<uint16_t>(h.wMinor));
}

// Only unpacks the bytes; whether they are a library's header is for lib_signature_ok to tell.
tagLibHeader decode_lib_header(const uint8_t in[kLibHeaderSize]) {
    tagLibHeader h;
    std::memcpy(h.szSignature, in, 18);
    std::memcpy(h.szCopyright, in + 18, 40);
    h.cCtrlZ = in[58];
    h.cFiller = in[59];
    h.wMajor = static_cast<int16_t>(get16(in + 60));
    h.wMinor = static_cast<int16_t>(get16(in + 62));
    return h;
}

// The sizes start at odd offsets, 1 and 5, which is why they are written bytewise and not through
// an integer pointer.
void encode_module_header(const tagModuleHeader& h, uint8_t out[kModuleHeaderSize]) {
    out[0] = static_cast<uint8_t>(h.cPackType);
    put32(out + 1, static_cast<uint32_t>(h.dwPackedSize));
    put32(out + 5, static_cast<uint32_t>(h.dwSize));
    put16(out + 9, h.usDate);
    put16(out + 11, h.usTime);
    // The whole name field is copied, including what follows its zero, so decoding and encoding a
    // header gives back the same name bytes.
    std::memcpy(out + 13, h.szFileName, kMemberNameSize);
}

tagModuleHeader decode_module_header(const uint8_t in[kModuleHeaderSize]) {
    tagModuleHeader h;
    h.cPackType = static_cast<char>(in[0]);
    // The sign is kept: stored bytes FF FF FF FF come out as -1, so a caller must check for
    // negative sizes before using them.
    h.dwPackedSize = static_cast<int32_t>(get32(in + 1));
    h.dwSize = static_cast<int32_t>(get32(in + 5));
    h.usDate = get16(in + 9);
    h.usTime = get16(in + 11);
    std::memcpy(h.szFileName, in + 13, kMemberNameSize);
    return h;
}

tagLibHeader new_lib_header() {
    // Cleared first, because the signature copy below fills only 16 of the field's 18 bytes.
    tagLibHeader h{};
    std::memcpy(h.szSignature, kSignature, sizeof kSignature);
    // 40 and not sizeof, which is 41 with the literal's zero and would overrun the field.
    std::memcpy(h.szCopyright, kCopyright, 40);
    h.cCtrlZ = 0x1A;
    h.cFiller = 0x01;
    h.wMajor = wMajorVersion;
    h.wMinor = wMinorVersion;
    return h;
}

bool lib_signature_ok(const tagLibHeader& h) {
    // Compared as zero-ended texts: the 15 characters and then a zero.
    return std::memcmp(h.szSignature, kSignature, sizeof kSignature) == 0;
}

// The search stops at the field's end, so a name without a zero gives all kMemberNameSize
// characters instead of reading on.
std::string member_name(const tagModuleHeader& h) {
    const void* end = std::memchr(h.szFileName, '\0', kMemberNameSize);
    const std::size_t len = end ? static_cast<std::size_t>(static_cast<const char*>(end) - h.szFileName)
                                : kMemberNameSize;
    return std::string(h.szFileName, len);
}

bool is_member_name(const char* name) {
    // Two dots in a row are refused anywhere in the name, not just as the whole of it.
    return platform::is_dos_name(name) && !std::strstr(name, "..");
}

const char* lib_error_message(int n) {
    if (n == kWarnChanged) return "File changed while it was read";
    // A number outside the table gives an empty text, never null.
    return n >= 0 && n <= kErrSkipped ? pszErrorMsg[n] : "";
}

const char* outcome_name(Outcome o) {
    // Without a default label, compilers can warn about an enumerator that has no case; the "?" is
    // left for values outside the enumeration.
    switch (o) {
        case Outcome::kAdded: return "added";
        case Outcome::kReplaced: return "replaced";
        case Outcome::kDeleted: return "deleted";
        case Outcome::kExtracted: return "extracted";
        case Outcome::kExists: return "exists";
        case Outcome::kTested: return "tested";
        case Outcome::kListed: return "listed";
        case Outcome::kFailed: return "failed";
    }
    return "?";
}

const char* recovery_name(Recovery s) {
    switch (s) {
        case Recovery::kWhole: return "whole";
        case Recovery::kPartial: return "partial";
        case Recovery::kFailed: return "failed";
    }
    return "?";
}

const char* verdict_text(Verdict v) {
    switch (v) {
        case Verdict::kGood: return "OK";
        case Verdict::kNegativePacked: return "packed size is negative";
        case Verdict::kPastEnd: return "data runs past the end of the library (cut short)";
        case Verdict::kZeroRun: return "header of zeros (wiped or sparse)";
        case Verdict::kNoZero: return "name has no terminating zero";
        case Verdict::kUnsafeName: return "unsafe member name";
        case Verdict::kDuplicate: return "name stands twice in the library";
        case Verdict::kNegativeSize: return "size is negative";
        case Verdict::kStoredSizes: return "stored member whose packed size differs from its size";
        case Verdict::kBadSignature: return "compressed member without the compressed-file signature";
        case Verdict::kBadData: return "corrupt data: does not give exactly its size";
        case Verdict::kTrailingData: return "bytes after the end of its compressed data";
        case Verdict::kCutHeader: return "bytes after the last member: a header cut short";
    }
    return "?";
}

void LibError(const LibCall& call, int nErrnum, const char* pszName, Cause cause) {
    // Filled by position, so the order here must match the fields of LibErrorInfo. The name and
    // the cause's texts are borrowed pointers, some into the caller's local strings, so a callback
    // must copy what it wants to keep.
    const LibErrorInfo info{nErrnum,     lib_error_message(nErrnum), pszName,     cause.subject,     cause.error,
                            cause.verdict, cause.origin,             cause.first, cause.again, cause.member_named};
    // fails_command decides before on_error is told, so the flag is already set when on_error
    // runs. It is only ever set here, so one failing error marks the command despite later
    // harmless ones.
    if (call.options.fails_command && call.options.fails_command(info)) call.command_failed = true;
    if (call.options.on_error) call.options.on_error(info);
}

void report_member(const LibCall& call, const tagModuleHeader& h, Outcome outcome, Verdict verdict, int error,
                   const char* path, uint32_t count, int64_t offset) {
    if (!call.options.report) return;
    // The local string gives the callback a zero-ended name even when the header's field has no
    // zero; the pointer is good only during the call.
    const std::string name = member_name(h);
    call.options.report({name.c_str(), path, h.dwSize, h.dwPackedSize, h.cPackType, h.usDate, h.usTime, outcome,
                         verdict, error, count, offset});
}

}  // namespace vond
