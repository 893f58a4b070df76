// Memory source and sinks for the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vond::fuzz {

struct MemSource {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t calls_after_end = 0;
    bool ended = false;
    int16_t get() {
        if (ended) ++calls_after_end;
        if (pos < size) return data[pos++];
        ended = true;
        return -1;
    }
};

struct VecSink {
    std::vector<uint8_t> out;
    size_t limit = SIZE_MAX;        // stop with status 1 past this many bytes
    uint16_t put(uint8_t b) {
        if (out.size() >= limit) return 1;
        out.push_back(b);
        return 0;
    }
};

}  // namespace vond::fuzz
