// The core's operations: one call's gathering, then its update, walk or
// listing.
#include "library/vond_internal.h"

namespace vond {

namespace {

// Gathers the names for `op`, then runs `run` when anything was gathered.
template <class Run>
LibResult gather_then(const std::vector<std::string>& args, LibOp op, const LibOptions& options, Run run) {
    // The call keeps a reference to `options` and owns the list, so `run` must finish its work
    // before returning and keep nothing of the call.
    LibCall call(options);
    LibResult r;
    r.gathered = LibGetFiles(call, args, op);
    // Without a name the library is not touched: an empty `args` gives gathered = -3
    // (kGatherNothing), a duplicate in an add gives -1, and `result` keeps its initial value.
    if (r.gathered > 0) r.result = run(call);
    return r;
}

}  // namespace

LibResult lib_add(const char* lib, const std::vector<std::string>& args, const LibOptions& options) {
    return gather_then(args, LibOp::kAdd, options, [&](LibCall& call) { return LibUpdate(call, lib, LibOp::kAdd); });
}

// Gathers as lib_add would, with the same error reports, but opens no library; the list is dropped
// on return.
int32_t lib_gather(const std::vector<std::string>& args, const LibOptions& options) {
    LibCall call(options);
    return LibGetFiles(call, args, LibOp::kAdd);
}

// Here and in the operations below, the names are member names: a leading '@' opens no response
// file.
LibResult lib_delete(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, LibOp::kDelete, options,
                       [&](LibCall& call) { return LibUpdate(call, lib, LibOp::kDelete); });
}

LibResult lib_extract(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, LibOp::kExtract, options,
                       [&](LibCall& call) { return LibExtract(call, lib, WalkTarget::kFiles); });
}

LibResult lib_extract_to(const char* lib, const std::vector<std::string>& names, int out_fd,
                         const LibOptions& options) {
    return gather_then(names, LibOp::kExtract, options, [&](LibCall& call) {
        return LibExtract(call, lib, WalkTarget::kDescriptor, out_fd);
    });
}

LibResult lib_extract_to_memory(const char* lib, const std::vector<std::string>& names, uint8_t* dst,
                                std::size_t cap, std::size_t& written, const LibOptions& options) {
    // Made before the gathering because its length is read after it. A failure is only reported
    // inside the lambda, so it goes untold when no name was gathered.
    OpenFile out(bmemopen(dst, cap));
    const LibResult r = gather_then(names, LibOp::kExtract, options, [&](LibCall& call) -> int16_t {
        if (!out) {
            LibError(call, kErrNoMemory);
            return VOND_EXTRACT_FAILED;
        }
        // The descriptor is -1 because the record given takes its place; LibExtract flushes it but
        // leaves it open, so its length can still be asked.
        return LibExtract(call, lib, WalkTarget::kDescriptor, -1, out.get());
    });
    // Set on every path, a failed extraction included, so `written` alone does not show success.
    written = out ? static_cast<std::size_t>(bfilelength(out.get())) : 0;
    return r;
}

LibResult lib_extract_at(const char* lib, int lib_fd, int64_t length, int64_t header_at, int out_fd,
                         const LibOptions& options) {
    LibCall call(options);
    call.lib_name = lib ? lib : "";
    return {LibExtractAt(call, lib_fd, length, header_at, out_fd), 1};
}

LibResult lib_extract_at_to_memory(const char* lib, int lib_fd, int64_t length, int64_t header_at, uint8_t* dst,
                                   std::size_t cap, std::size_t& written, const LibOptions& options) {
    LibCall call(options);
    call.lib_name = lib ? lib : "";
    OpenFile out(bmemopen(dst, cap));
    LibResult r{VOND_EXTRACT_FAILED, 1};
    if (out) r.result = LibExtractAt(call, lib_fd, length, header_at, -1, out.get());
    else LibError(call, kErrNoMemory);
    written = out ? static_cast<std::size_t>(bfilelength(out.get())) : 0;
    return r;
}

// Runs the walk of an extraction with kNowhere as its target, so no output is named here.
LibResult lib_test(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, LibOp::kExtract, options,
                       [&](LibCall& call) { return LibExtract(call, lib, WalkTarget::kNowhere); });
}

LibResult lib_list(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    // Gathers as kExtract since LibGetFiles sets only kAdd apart; other operations take names
    // alike.
    return gather_then(names, LibOp::kExtract, options, [&](LibCall& call) { return LibList(call, lib); });
}

}  // namespace vond
