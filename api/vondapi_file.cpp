// PLACEHOLDER until the buffered-file work lands.
#include "api/vondapi_file.h"
namespace vond {
int32_t compress_file(const char*, const char*) { return -1; }
int32_t expand_file(const char*, const char*) { return -1; }
}
