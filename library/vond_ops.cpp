// The core's operations: one call's gathering, then its update, walk or
// listing.
#include "library/vond_internal.h"

namespace vond {

namespace {

// Gathers the names in `mode`, then runs `op` when anything was gathered.
template <class Op>
LibResult gather_then(const std::vector<std::string>& args, int mode, const LibOptions& options, Op op) {
    LibCall call(options);
    LibResult r;
    r.gathered = LibGetFiles(call, args, mode);
    if (r.gathered > 0) r.result = op(call);
    return r;
}

}  // namespace

LibResult lib_add(const char* lib, const std::vector<std::string>& args, const LibOptions& options) {
    return gather_then(args, 0, options, [&](LibCall& call) { return LibUpdate(call, lib, 0); });
}

LibResult lib_delete(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, 1, options, [&](LibCall& call) { return LibUpdate(call, lib, 1); });
}

LibResult lib_extract(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, 2, options,
                       [&](LibCall& call) { return LibExtract(call, lib, WalkTarget::kFiles); });
}

LibResult lib_extract_to(const char* lib, const std::vector<std::string>& names, int out_fd,
                         const LibOptions& options) {
    return gather_then(names, 2, options, [&](LibCall& call) {
        return LibExtract(call, lib, WalkTarget::kDescriptor, out_fd);
    });
}

LibResult lib_test(const char* lib, const std::vector<std::string>& names, const LibOptions& options) {
    return gather_then(names, 2, options,
                       [&](LibCall& call) { return LibExtract(call, lib, WalkTarget::kNowhere); });
}

int32_t lib_table_of_contents(const char* lib, std::vector<tagModuleHeader>& headers) {
    return LibReadHeaders(lib, headers);
}

}  // namespace vond
