// Compressed files made in memory for the io tests, from the data
// functions' stream: what a run between files must write or read.
#pragma once

#include <gtest/gtest.h>

#include "engine/comp.h"
#include "tests/support/streams.h"

namespace vond::test {

inline const Bytes kSig = {0x07, 'V', 'O', 'N', 'D', 0x1A};

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The signature and the data functions' stream for the same bytes.
inline Bytes packed(const Bytes& in) {
    MemSource src{in};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), 0);
    return cat(kSig, sink.data);
}

}  // namespace vond::test
